#include "tape/virtual_drive.h"

#include "common/file_write_behind.h"
#include "common/full_io.h"
#include "common/large_bytes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

std::atomic<std::int64_t> blocksRead{0};

// Blocks written in a row reach the image file in writes of this many, made by a thread of
// their own while the run fills the next blocks: the host's page cache takes one large write
// far faster than many 32 KiB ones.
constexpr std::int64_t kBlocksPerWrite = 16;
// Blocks read in a row come from the image in reads of this many.
constexpr std::int64_t kBlocksPerRead = 32;
// So many writes may wait for the writer: 2 MiB, one huge page, of fresh memory for a handle.
constexpr std::size_t kWritesAhead = 4;
// Room on the host's disk is reserved this far ahead of the blocks taken in, so that a full
// disk refuses the block it cannot hold, as the end of a medium does, and never one that was
// already reported written.
constexpr std::int64_t kReserveAhead = std::int64_t{8} << 20;

TapeCode CodeOfErrno(int error, TapeCode fallback) {
    switch (error) {
    case ENOSPC:
        return kTapeEndOfMedia;
    case EROFS:
    case EACCES:
    case EPERM:
        return kTapeWriteProtected;
    case ENOMEM:
        return kTapeNotEnoughMemory;
    default:
        return fallback;
    }
}

// A handle on the virtual drive. The drive's status (cartridge, change flag, position) is
// read at open and the position is written back at close, so the next opener - in this or in
// another process - finds the tape where this handle left it, as with a real drive.
class VirtualTapeDevice final : public TapeDevice {
  public:
    explicit VirtualTapeDevice(VirtualDrive drive) : drive_(std::move(drive)) {
        settings_ = drive_.ReadSettings();
        status_ = drive_.ReadStatus();
        magazine_ = static_cast<int>(drive_.Cartridges().size());
        if (!settings_.NoMedium && !status_.Loaded.empty()) MountCartridge();
    }

    ~VirtualTapeDevice() override {
        if (fd_ < 0) return;
        CloseImage();
        try {
            drive_.UpdateStatus([this](VirtualDriveStatus& now) {
                if (now.Loaded != status_.Loaded || now.Position == position_) return false;
                now.Position = position_;
                return true;
            });
        } catch (...) {
            // The position is only a convenience for the next opener; a rewind restores it.
        }
    }

    bool HasMechanics() const override { return false; }

    TapeCode GetDriveParameters(DriveParameters& out) override {
        out = DriveParameters{};
        out.DefaultBlockSize = kTapeBlockSize;
        out.MaximumBlockSize = kTapeBlockSize;
        out.MinimumBlockSize = kTapeBlockSize;
        out.MaximumPartitionCount = 1;
        return kTapeOk;
    }

    TapeCode GetMediaParameters(MediaParameters& out) override {
        out = MediaParameters{};
        if (fd_ < 0) return kTapeNoMedia;
        if (settings_.CapacityUnknown) {
            out.CapacityUnknownReason = "the virtual drive is set to report none";
        } else {
            out.Capacity = capacity_;
            out.Remaining = std::max<std::int64_t>(0, capacity_ - blocks_ * kTapeBlockSize);
        }
        out.BlockSize = kTapeBlockSize;
        out.PartitionCount = 1;
        out.WriteProtected = writeProtected_;
        if (status_.Changed) {
            // Reported once, to the first media query after the change.
            status_.Changed = false;
            try {
                drive_.UpdateStatus([this](VirtualDriveStatus& now) {
                    if (now.Loaded != status_.Loaded) return false;
                    now.Changed = false;
                    return true;
                });
            } catch (...) {
            }
            return kTapeMediaChanged;
        }
        return kTapeOk;
    }

    TapeCode SetMediaBlockSize(std::uint32_t blockSize) override {
        if (fd_ < 0) return kTapeNoMedia;
        return blockSize == kTapeBlockSize ? kTapeOk : kTapeInvalidBlockLength;
    }

    TapeCode Rewind() override {
        if (fd_ < 0) return kTapeNoMedia;
        if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        position_ = 0;
        return kTapeOk;
    }

    TapeCode SeekBlock(std::uint32_t method, std::int64_t block) override {
        if (fd_ < 0) return kTapeNoMedia;
        if (method != kAbsoluteBlock && method != kLogicalBlock) return kTapeInvalidFunction;
        if (block < 0) return kTapeInvalidFunction;
        if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        if (block > blocks_) {
            position_ = blocks_;
            return kTapeNoData;
        }
        position_ = block;
        return kTapeOk;
    }

    TapeCode SpaceToEndOfData() override {
        if (fd_ < 0) return kTapeNoMedia;
        if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        position_ = blocks_;
        return kTapeOk;
    }

    TapeCode GetPosition(std::uint32_t type, std::int64_t& block) override {
        block = 0;
        if (fd_ < 0) return kTapeNoMedia;
        if (type != kAbsolutePosition && type != kLogicalPosition) return kTapeInvalidFunction;
        block = position_;
        return kTapeOk;
    }

    TapeCode Prepare(PrepareOperation operation) override {
        if (settings_.NoMedium) return kTapeNoMedia;
        switch (operation) {
        case PrepareOperation::Load:
            if (fd_ >= 0) return kTapeOk;
            drive_.LoadNext();
            status_ = drive_.ReadStatus();
            if (status_.Loaded.empty()) return kTapeNoMedia;
            MountCartridge();
            return fd_ >= 0 ? kTapeOk : kTapeNoMedia;
        case PrepareOperation::Unload:
            if (fd_ < 0) return kTapeNoMedia;
            // The loader puts the cartridge back and takes the next one of the magazine; this
            // handle sees no medium until the drive is opened again.
            if (const TapeCode code = CloseImage(); code != kTapeOk) return code;
            drive_.LoadNext();
            return kTapeOk;
        case PrepareOperation::Tension:
            if (fd_ < 0) return kTapeNoMedia;
            if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
            position_ = 0;
            return kTapeOk;
        }
        return kTapeInvalidFunction;
    }

    TapeCode EraseShort() override {
        if (fd_ < 0) return kTapeNoMedia;
        if (writeProtected_) return kTapeWriteProtected;
        return Truncate(position_);
    }

    TapeCode CreateFixedPartitions(std::uint32_t count, std::uint32_t) override {
        if (fd_ < 0) return kTapeNoMedia;
        if (writeProtected_) return kTapeWriteProtected;
        // One partition is all a cartridge has; partitioning erases it.
        if (count > 1) return kTapePartitionFailure;
        position_ = 0;
        return Truncate(0);
    }

    TapeCode ReadBlock(std::uint8_t* data) override {
        if (fd_ < 0) return kTapeNoMedia;
        if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        if (auto fault = settings_.FailRead.find(position_); fault != settings_.FailRead.end())
            return fault->second;
        if (position_ >= blocks_) return kTapeNoData;
        if (position_ < readFrom_ || position_ >= readFrom_ + readCount_) {
            if (const TapeCode code = ReadAhead(); code != kTapeOk) return code;
        }
        std::copy_n(readAhead_.get() + (position_ - readFrom_) * kTapeBlockSize, kTapeBlockSize,
                    data);
        ++position_;
        ++blocksRead;
        return kTapeOk;
    }

    TapeCode WriteBlock(const std::uint8_t* data) override {
        if (fd_ < 0) return kTapeNoMedia;
        if (writeProtected_) return kTapeWriteProtected;
        readCount_ = 0; // what was read ahead may be written over
        if (auto fault = settings_.FailWrite.find(position_); fault != settings_.FailWrite.end())
            return fault->second;
        if (auto fault = settings_.FailWriteOnce.find(position_);
            fault != settings_.FailWriteOnce.end()) {
            const TapeCode code = fault->second;
            settings_.FailWriteOnce.erase(fault);
            try {
                drive_.ClearWriteOnceFault(position_);
            } catch (const std::exception&) {
                // Then it fires again for a later handle, as a worn spot would.
            }
            return code;
        }
        if ((position_ + 1) * kTapeBlockSize > usableBytes_) return kTapeEndOfMedia;
        if (settings_.EarlyWarningAt > 0 && position_ >= settings_.EarlyWarningAt) {
            // Past the early warning writes are refused and let through in turn.
            refusedLast_ = !refusedLast_;
            if (refusedLast_) return kTapeEndOfMedia;
        }
        const off_t offset = static_cast<off_t>(position_) * kTapeBlockSize;
        // Writing a block makes it the last one: whatever stood behind it is gone.
        if (fileBytes_ > offset + static_cast<off_t>(kTapeBlockSize)) {
            if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
            if (::ftruncate(fd_, offset + kTapeBlockSize) != 0)
                return CodeOfErrno(errno, kTapeWriteFault);
            reservedBytes_ = 0;
        }
        if (const TapeCode code = HoldBlock(data, offset); code != kTapeOk) return code;
        fileBytes_ = offset + kTapeBlockSize;
        ++position_;
        blocks_ = position_;
        return kTapeOk;
    }

    TapeCode FlushWrites() override {
        if (fd_ < 0) return kTapeNoMedia;
        return WriteHeldBlocks();
    }

    int MagazineSize() override { return magazine_; }

  private:
    void MountCartridge() {
        const CartridgeSettings own = drive_.ReadCartridgeSettings(status_.Loaded);
        writeProtected_ = settings_.WriteProtected || own.WriteProtected;
        const std::string path = drive_.ImagePath(status_.Loaded);
        fd_ = ::open(path.c_str(), (writeProtected_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd_ < 0 && (errno == EACCES || errno == EROFS)) {
            // A read-only image is a write-protected cartridge.
            writeProtected_ = true;
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd_ < 0) return; // a cartridge that vanished: the drive is empty
        failed_ = 0;
        struct stat st {};
        fileBytes_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
        blocks_ = fileBytes_ / kTapeBlockSize;
        capacity_ = own.Capacity.value_or(settings_.Capacity);
        usableBytes_ = capacity_;
        if (settings_.EndOfMediumAt > 0)
            usableBytes_ = std::min(usableBytes_, settings_.EndOfMediumAt);
        position_ = std::min(status_.Position, blocks_);
    }

    // Takes the block at `offset` into the blocks held for the writer, once the host's disk has
    // room for it; where no room can be reserved ahead, the block is written at once. A failed
    // write of held blocks answers the next block taken or the next flush.
    TapeCode HoldBlock(const std::uint8_t* data, off_t offset) {
        if (failed_ != 0) return CodeOfErrno(failed_, kTapeWriteFault);
        const int reserveError =
            offset + static_cast<off_t>(kTapeBlockSize) > reservedBytes_ ? Reserve(offset) : 0;
        if (reserveError != 0) {
            if (reserveError == ENOSPC) {
                // The blocks before it are on the disk before the medium reports its end.
                if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
                return kTapeEndOfMedia;
            }
            if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
            if (const int error =
                    WriteFully(fd_, data, kTapeBlockSize, static_cast<std::uint64_t>(offset));
                error != 0)
                return CodeOfErrno(error, kTapeWriteFault);
            return kTapeOk;
        }
        // Blocks go to the writer in the order of the image; another place starts anew.
        if (behind_ && offset != behindEnd_) {
            if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        }
        try {
            if (!behind_)
                behind_.emplace(fd_, static_cast<std::uint64_t>(offset),
                                std::size_t{kBlocksPerWrite} * kTapeBlockSize, kWritesAhead);
        } catch (const std::bad_alloc&) {
            return kTapeNotEnoughMemory;
        }
        behindEnd_ = offset + static_cast<off_t>(kTapeBlockSize);
        if (const int error = behind_->Write(data, kTapeBlockSize); error != 0) {
            failed_ = error;
            return CodeOfErrno(error, kTapeWriteFault);
        }
        return kTapeOk;
    }

    // Reads the blocks from the position on, up to kBlocksPerRead of them, into readAhead_.
    // Only a block the image gives whole counts; a failure before the first one is its answer.
    TapeCode ReadAhead() {
        readCount_ = 0;
        try {
            if (!readAhead_)
                readAhead_.reset(static_cast<std::uint8_t*>(
                    AllocateLargeBytes(std::size_t{kBlocksPerRead} * kTapeBlockSize)));
        } catch (const std::bad_alloc&) {
            return kTapeNotEnoughMemory;
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(kBlocksPerRead, blocks_ - position_) * kTapeBlockSize);
        const off_t offset = static_cast<off_t>(position_) * kTapeBlockSize;
        std::size_t done = 0;
        while (done < want) {
            const ssize_t n = ::pread(fd_, readAhead_.get() + done, want - done,
                                      offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && done < kTapeBlockSize) return CodeOfErrno(errno, kTapeReadFault);
            if (n <= 0) break; // the image shrank under us, or a later block fails: its turn
            done += static_cast<std::size_t>(n);
        }
        if (done < kTapeBlockSize) return kTapeNoData; // the image shrank under us
        readFrom_ = position_;
        readCount_ = static_cast<std::int64_t>(done / kTapeBlockSize);
        return kTapeOk;
    }

    // Reserves the host's disk from `offset` on up to kReserveAhead, at least one block, not
    // past the medium's usable end. Gives 0, ENOSPC when even one block finds no room, or
    // another errno when the file system reserves nothing (then blocks go one by one).
    int Reserve(off_t offset) {
        if (reserveUnsupported_) return EOPNOTSUPP;
        const off_t block = kTapeBlockSize;
        const off_t ahead =
            std::max<off_t>(block, std::min<off_t>(kReserveAhead, usableBytes_ - offset));
        int error = 0;
        for (const off_t length : {ahead, block}) {
            if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, offset, length) == 0) {
                reservedBytes_ = offset + length;
                return 0;
            }
            error = errno;
            if (error != ENOSPC) break;
        }
        if (error != ENOSPC) reserveUnsupported_ = true;
        return error;
    }

    // Writes the held blocks to the image. A failure here is one of the host's disk after the
    // room was reserved: the handle then refuses every further write, so the run that wrote
    // them fails rather than ending as if they stood on the medium.
    TapeCode WriteHeldBlocks() {
        if (failed_ != 0) return CodeOfErrno(failed_, kTapeWriteFault);
        if (!behind_) return kTapeOk;
        const int error = behind_->Finish();
        behind_.reset();
        if (error != 0) {
            failed_ = error;
            return CodeOfErrno(error, kTapeWriteFault);
        }
        return kTapeOk;
    }

    // Writes what is held, gives back the room reserved behind the image's end and closes it.
    TapeCode CloseImage() {
        readCount_ = 0;
        const TapeCode code = WriteHeldBlocks();
        if (reservedBytes_ > fileBytes_) (void)::ftruncate(fd_, fileBytes_);
        reservedBytes_ = 0;
        ::close(fd_);
        fd_ = -1;
        return code;
    }

    TapeCode Truncate(std::int64_t block) {
        readCount_ = 0;
        if (const TapeCode code = WriteHeldBlocks(); code != kTapeOk) return code;
        const off_t bytes = static_cast<off_t>(block) * kTapeBlockSize;
        if (fileBytes_ > bytes && ::ftruncate(fd_, bytes) != 0)
            return CodeOfErrno(errno, kTapeWriteFault);
        reservedBytes_ = 0;
        fileBytes_ = std::min<std::int64_t>(fileBytes_, bytes);
        blocks_ = fileBytes_ / kTapeBlockSize;
        return kTapeOk;
    }

    VirtualDrive drive_;
    VirtualDriveSettings settings_;
    VirtualDriveStatus status_;
    int fd_ = -1;
    int magazine_ = 0;
    bool writeProtected_ = false;
    std::int64_t fileBytes_ = 0;
    std::int64_t blocks_ = 0;
    std::int64_t position_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t usableBytes_ = 0;
    // The last write was refused at the early warning; the next one goes through.
    bool refusedLast_ = false;
    // Blocks read ahead of the position: readCount_ of them from block readFrom_.
    LargeBytes readAhead_;
    std::int64_t readFrom_ = 0;
    std::int64_t readCount_ = 0;
    // Blocks taken in and written to the image by a thread of its own while the next ones
    // come, up to the byte behindEnd_.
    std::optional<FileWriteBehind> behind_;
    off_t behindEnd_ = 0;
    // The host's disk is reserved up to this byte of the image.
    off_t reservedBytes_ = 0;
    bool reserveUnsupported_ = false;
    // The errno of a failed write of held blocks; every later write fails.
    int failed_ = 0;
};

} // namespace

TapeHandle OpenVirtualTape(const std::string& directory, TapeCode& error) {
    VirtualDrive drive(directory);
    if (!drive.Exists()) {
        error = kTapeFileNotFound;
        return nullptr;
    }
    try {
        auto handle = std::make_unique<VirtualTapeDevice>(std::move(drive));
        error = kTapeOk;
        return handle;
    } catch (const std::exception&) {
        error = kTapeAccessDenied; // the drive's own files cannot be read
        return nullptr;
    }
}

std::int64_t VirtualBlocksRead() {
    return blocksRead.load();
}

} // namespace reelkeep
