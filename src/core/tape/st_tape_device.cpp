/*
 * Drives a tape through the Linux st driver and turns its answers into the program's tape codes.
 * System calls go through StSystem, so the device class also works on another implementation of
 * it. OpenStTape opens the node and hands the descriptor to a device object, which closes it when
 * destroyed but only refers to the StSystem, so that must live longer. The capacity takes a
 * separate path, a SCSI log query through the drive's generic node.
 */
#include "tape/st_tape_device.h"

#include "common/errors.h"
#include "tape/tape_capacity_page.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// Apart from Close, the calls give a negative errno on failure, taken at once, so callers need not
// read errno after another call may have changed it.
class LinuxStSystem final : public StSystem {
  public:
    int Open(const char* path, int flags) override {
        int fd = ::open(path, flags | O_CLOEXEC);
        if (fd < 0) return -errno;
        // O_NONBLOCK is wanted for the open only; every later call waits for the drive.
        int mode = ::fcntl(fd, F_GETFL);
        // If the flags cannot be read, the descriptor is still returned and stays non-blocking.
        if (mode >= 0) ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
        return fd;
    }
    void Close(int fd) override { ::close(fd); }
    int Operation(int fd, short op, int count) override {
        mtop request{};
        request.mt_op = op;
        request.mt_count = count;
        return ::ioctl(fd, MTIOCTOP, &request) == 0 ? 0 : -errno;
    }
    int Status(int fd, mtget& status) override {
        return ::ioctl(fd, MTIOCGET, &status) == 0 ? 0 : -errno;
    }
    int Position(int fd, mtpos& position) override {
        return ::ioctl(fd, MTIOCPOS, &position) == 0 ? 0 : -errno;
    }
    ssize_t Read(int fd, void* data, size_t size) override {
        ssize_t n;
        // EINTR means a signal came before any data moved, so repeating the call loses nothing and
        // a signal does not look like a tape fault.
        do
            n = ::read(fd, data, size);
        while (n < 0 && errno == EINTR);
        return n >= 0 ? n : -errno;
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        ssize_t n;
        do
            n = ::write(fd, data, size);
        while (n < 0 && errno == EINTR);
        return n >= 0 ? n : -errno;
    }

    // Gives the number of bytes received. `node` is set even when the query fails later, so that
    // the caller can name it in a message.
    int LogSense(int fd, std::uint8_t page, std::uint8_t* data, size_t size,
                 std::string& node) override {
        node = GenericNodeOf(fd);
        if (node.empty()) return -ENODEV;
        int sg = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // LOG SENSE is allowed through a node opened for reading only.
        if (sg < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            sg = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (sg < 0) return -errno;
        // The command takes a 16-bit length, so at most 65535 bytes of a larger buffer are used.
        const auto length = static_cast<std::uint16_t>(std::min<size_t>(size, 0xFFFF));
        auto command = LogSenseCommand(page, length);
        std::array<std::uint8_t, 32> sense{};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = static_cast<unsigned char>(command.size());
        io.cmdp = command.data();
        io.dxfer_len = length;
        io.dxferp = data;
        io.mx_sb_len = static_cast<unsigned char>(sense.size());
        io.sbp = sense.data();
        io.timeout = 60000; // ms
        const int rc = ::ioctl(sg, SG_IO, &io);
        // Saved before the close, which may overwrite errno.
        const int error = errno;
        ::close(sg);
        if (rc < 0) return -error;
        // A successful ioctl only says that the request was carried out; a refusal by the drive
        // shows in `info` and becomes -EIO.
        if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return -EIO;
        // `resid` counts the bytes asked for but not delivered: 256 asked for with 200 left over
        // gives 56.
        return static_cast<int>(length) - std::max(io.resid, 0);
    }

  private:
    // The generic node beside the st device: /sys/dev/char/MAJ:MIN/device/scsi_generic/sgN.
    static std::string GenericNodeOf(int fd) {
        struct stat st {};
        // Only a device node has the numbers the path is made of; device 9:0 leads to
        // /sys/dev/char/9:0/device/scsi_generic/.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return "";
        const std::string dir = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev)) + "/device/scsi_generic/";
        DIR* listing = ::opendir(dir.c_str());
        if (listing == nullptr) return "";
        std::string node;
        while (dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            // The listing also holds "." and "..", so the prefix picks the node's entry.
            if (name.starts_with("sg")) {
                node = "/dev/" + name;
                break;
            }
        }
        ::closedir(listing);
        return node;
    }
};

// What the drive's tape capacity page says, or why the drive reports no capacity.
void ReadCapacityFromDrive(StSystem& system, int fd, MediaParameters& media) {
    std::array<std::uint8_t, 256> page{};
    std::string node;
    const int size = system.LogSense(fd, kTapeCapacityPage, page.data(), page.size(), node);
    // An unknown capacity does not fail the media query: the reason is filled in and the capacity
    // fields stay as they were.
    if (size < 0) {
        const int error = -size;
        // ENODEV is LogSense's own answer when no generic node is found; ENOENT means that sysfs
        // names a node which /dev does not have.
        if (error == ENODEV || error == ENOENT)
            media.CapacityUnknownReason = "the drive has no SCSI generic node (sg module)";
        else if (error == EACCES || error == EPERM)
            media.CapacityUnknownReason = node + " may not be opened: " + SystemErrorText(error);
        else if (error == EIO)
            media.CapacityUnknownReason = "the drive refused the capacity query";
        else
            media.CapacityUnknownReason =
                "the capacity query through " + node + " failed: " + SystemErrorText(error);
        return;
    }
    std::string problem;
    const auto capacity =
        ParseTapeCapacityPage(page.data(), static_cast<std::size_t>(size), problem);
    if (!capacity) {
        media.CapacityUnknownReason = problem;
        return;
    }
    media.Capacity = capacity->MainMaximumMiB * kCapacityUnit;
    media.Remaining = capacity->MainRemainingMiB * kCapacityUnit;
    // A share of the whole capacity, not of what remains, so the reserve does not shrink as the
    // tape fills.
    media.CapacityReserve = media.Capacity / kCapacityReserveDivisor;
}

class StTapeDevice final : public TapeDevice {
  public:
    StTapeDevice(StSystem& system, int fd) : sys_(system), fd_(fd) {}
    ~StTapeDevice() override { sys_.Close(fd_); }

    TapeCode GetDriveParameters(DriveParameters& out) override {
        // Cleared first, so a failed status query leaves no values from an earlier call.
        out = DriveParameters{};
        mtget status{};
        if (int rc = sys_.Status(fd_, status); rc < 0) return TapeCodeOfErrno(-rc, false);
        // The st driver reports the current block size; 0 means variable blocks.
        const auto blockSize = static_cast<std::uint32_t>((status.mt_dsreg & MT_ST_BLKSIZE_MASK) >>
                                                          MT_ST_BLKSIZE_SHIFT);
        // The driver knows one current size and no range, so all three fields get it; with
        // variable blocks all three are 0.
        out.DefaultBlockSize = blockSize;
        out.MaximumBlockSize = blockSize;
        out.MinimumBlockSize = blockSize;
        // st numbers blocks of the current partition; the program only uses partition 0.
        out.MaximumPartitionCount = 1;
        out.FeaturesLow = static_cast<std::uint32_t>(status.mt_type);
        return kTapeOk;
    }

    TapeCode GetMediaParameters(MediaParameters& out) override {
        out = MediaParameters{};
        mtget status{};
        if (int rc = sys_.Status(fd_, status); rc < 0) return TapeCodeOfErrno(-rc, false);
        // Answered before the capacity query, so that no query goes to a drive without a tape.
        if (GMT_DR_OPEN(status.mt_gstat) || !GMT_ONLINE(status.mt_gstat)) return kTapeNoMedia;
        // The st driver does not report the capacity; the drive itself does, through its
        // generic node. Without it the block stream changes tape at the early warning.
        ReadCapacityFromDrive(sys_, fd_, out);
        out.BlockSize = static_cast<std::uint32_t>((status.mt_dsreg & MT_ST_BLKSIZE_MASK) >>
                                                   MT_ST_BLKSIZE_SHIFT);
        out.PartitionCount = 1;
        // Protected either because only a read-only open succeeded or because the drive reports
        // it.
        out.WriteProtected = readOnly_ || GMT_WR_PROT(status.mt_gstat);
        return kTapeOk;
    }

    TapeCode SetMediaBlockSize(std::uint32_t blockSize) override {
        // For MTSETBLK a size of 0 selects variable block lengths.
        return Op(MTSETBLK, static_cast<int>(blockSize));
    }
    TapeCode Rewind() override { return Op(MTREW, 1); }
    TapeCode SeekBlock(std::uint32_t method, std::int64_t block) override {
        // Both methods end in the same MTSEEK, since st counts blocks within the current
        // partition.
        if (method != kAbsoluteBlock && method != kLogicalBlock) return kTapeInvalidFunction;
        // The count of a tape command is an int, so block 2147483647 is the last one that can be
        // asked for; a larger number would change its value in the cast.
        if (block < 0 || block > 0x7FFFFFFF) return kTapeInvalidFunction;
        return Op(MTSEEK, static_cast<int>(block));
    }
    TapeCode SpaceToEndOfData() override { return Op(MTEOM, 1); }

    TapeCode GetPosition(std::uint32_t type, std::int64_t& block) override {
        // Stays 0 on every failure, which is also a valid position, so callers must look at the
        // code.
        block = 0;
        if (type != kAbsolutePosition && type != kLogicalPosition) return kTapeInvalidFunction;
        mtpos position{};
        if (int rc = sys_.Position(fd_, position); rc < 0) return TapeCodeOfErrno(-rc, false);
        block = static_cast<std::int64_t>(position.mt_blkno);
        return kTapeOk;
    }

    TapeCode Prepare(PrepareOperation operation) override {
        switch (operation) {
        case PrepareOperation::Load:
            return Op(MTLOAD, 1);
        case PrepareOperation::Unload: {
            TapeCode code = Op(MTOFFL, 1);
            // Any failure is reported as a failed unload, so the particular cause does not reach
            // the caller.
            return code == kTapeOk ? code : kTapeUnloadFailed;
        }
        case PrepareOperation::Tension:
            return Op(MTRETEN, 1);
        }
        return kTapeInvalidFunction;
    }

    // A count of 0 asks for the short erase: the end of data is written here.
    TapeCode EraseShort() override { return Op(MTERASE, 0, true); }

    TapeCode CreateFixedPartitions(std::uint32_t count, std::uint32_t) override {
        // MTMKPART 0 makes one partition; the program only asks for that.
        if (count > 1) return kTapePartitionFailure;
        // Passed as a writing command so that a write-protected tape is recognised. A drive or
        // driver that does not know the command gives an invalid function, which is turned into a
        // partition failure; other errors pass unchanged.
        TapeCode code = Op(MTMKPART, 0, true);
        return code == kTapeInvalidFunction ? kTapePartitionFailure : code;
    }

    // `data` must have room for kTapeBlockSize bytes and holds a usable block only with kTapeOk.
    TapeCode ReadBlock(std::uint8_t* data) override {
        ssize_t n = sys_.Read(fd_, data, kTapeBlockSize);
        if (n == static_cast<ssize_t>(kTapeBlockSize)) return kTapeOk;
        if (n < 0) return ErrorWithStatus(static_cast<int>(-n), false);
        // The block on the tape is shorter than kTapeBlockSize, though its bytes are already in
        // `data`.
        if (n > 0) return kTapeInvalidBlockLength;
        // Nothing read: a filemark, or the end of the recorded data.
        mtget status{};
        if (sys_.Status(fd_, status) == 0) {
            // Where several bits are set, the end of data outranks the end of the tape, and both
            // outrank a filemark.
            if (GMT_EOD(status.mt_gstat)) return kTapeNoData;
            if (GMT_EOT(status.mt_gstat)) return kTapeEndOfMedia;
            if (GMT_EOF(status.mt_gstat)) return kTapeFilemark;
        }
        // Without a status, or with none of these bits set, the read counts as the end of the
        // data.
        return kTapeNoData;
    }

    TapeCode WriteBlock(const std::uint8_t* data) override {
        // The descriptor is then open for reading only; the write would fail with EBADF and be
        // reported as a general write fault instead of protection.
        if (readOnly_) return kTapeWriteProtected;
        ssize_t n = sys_.Write(fd_, data, kTapeBlockSize);
        if (n == static_cast<ssize_t>(kTapeBlockSize)) return kTapeOk;
        if (n < 0) return ErrorWithStatus(static_cast<int>(-n), true);
        // A short write stops at the end of the medium.
        return kTapeEndOfMedia;
    }

    // Set by OpenStTape right after construction, before the device is handed out.
    bool readOnly_ = false;

  private:
    // `writing` marks the commands that change the tape and decides how an error is read: EIO
    // without a telling status is a write fault for an erase, but a CRC error for a rewind.
    TapeCode Op(short op, int count, bool writing = false) {
        int rc = sys_.Operation(fd_, op, count);
        return rc == 0 ? kTapeOk : ErrorWithStatus(-rc, writing);
    }

    // An I/O error is explained by the drive status where it can be.
    TapeCode ErrorWithStatus(int error, bool writing) {
        // Only EIO is vague enough to need the status; the other values already name their cause.
        if (error == EIO) {
            mtget status{};
            if (sys_.Status(fd_, status) == 0) {
                if (GMT_DR_OPEN(status.mt_gstat)) return kTapeNoMedia;
                // Write protection cannot explain a failed read, so it is considered only when
                // writing.
                if (writing && GMT_WR_PROT(status.mt_gstat)) return kTapeWriteProtected;
                if (GMT_EOT(status.mt_gstat)) return kTapeEndOfMedia;
                // The end of data explains a failed read but not a failed write, because appending
                // starts there.
                if (!writing && GMT_EOD(status.mt_gstat)) return kTapeNoData;
            }
        }
        return TapeCodeOfErrno(error, writing);
    }

    StSystem& sys_;
    int fd_;
};

} // namespace

StSystem& RealStSystem() {
    // Made at the first call and shared by all callers; it holds no data, so one object serves
    // several drives.
    static LinuxStSystem system;
    return system;
}

// Expects the positive errno, so callers negate what StSystem returned.
TapeCode TapeCodeOfErrno(int error, bool writing) {
    switch (error) {
    case 0:
        return kTapeOk;
    case ENOENT:
        return kTapeFileNotFound;
    case EACCES:
    case EPERM:
        // Refused access means protection during a write, but missing rights during an open, which
        // passes false.
        return writing ? kTapeWriteProtected : kTapeAccessDenied;
    case EROFS:
        // Unlike EACCES, this means protection even when nothing was being written.
        return kTapeWriteProtected;
    case ENOMEM:
        return kTapeNotEnoughMemory;
    case ENXIO:
    case ENODEV:
        return kTapeBadUnit;
    case EBUSY:
        return kTapeSharingViolation;
    case ENOMEDIUM:
        return kTapeNoMedia;
    case ENOSPC:
        // The st driver gives ENOSPC when a write reaches the end of the tape.
        return kTapeEndOfMedia;
    case EINVAL:
        return kTapeInvalidBlockLength;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return kTapeInvalidFunction;
    case EIO:
        return writing ? kTapeWriteFault : kTapeCrcError;
    default:
        // An errno not listed still becomes a failure on the side it happened, never kTapeOk.
        return writing ? kTapeWriteFault : kTapeReadFault;
    }
}

// Gives null on failure; `error` is set in both cases.
TapeHandle OpenStTape(const std::string& path, TapeCode& error, StSystem& system) {
    // O_NONBLOCK lets the device open without a tape, as the program expects: the media
    // query then reports the missing tape. A write-protected tape refuses a read/write open
    // on some kernels, so it is opened for reading and refuses writes itself.
    bool readOnly = false;
    int fd = system.Open(path.c_str(), O_RDWR | O_NONBLOCK);
    // Only these two refusals can come from write protection; a busy or absent drive is not tried
    // again.
    if (fd == -EROFS || fd == -EACCES) {
        int again = system.Open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // If reading is refused as well, `fd` keeps the first error and that one is reported.
        if (again >= 0) {
            fd = again;
            readOnly = true;
        }
    }
    if (fd < 0) {
        error = TapeCodeOfErrno(-fd, false);
        return nullptr;
    }
    error = kTapeOk;
    auto device = std::make_unique<StTapeDevice>(system, fd);
    device->readOnly_ = readOnly;
    return device;
}

} // namespace reelkeep
