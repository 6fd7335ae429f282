
#include "restore/disk_image_restore.h"

#include "common/byte_units.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "disk/disk_geometry.h"
#include "disk/disk_image.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "disk/disk_summary.h"
#include "packing/memory_unpacker.h"
#include "restore/end_marker.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reelkeep {

namespace {

// The operator's Yes before the disk is overwritten: the question names the device, which
// stays the same while disk numbers move, and No is what Enter and a missing operator give.
bool OperatorAgrees(Host& host, const DiskSummary& disk) {
    return host.MessageBox(OverwriteQuestion(disk), "Confirm", MessageKind::Confirmation,
                           Buttons::YesNoDefaultNo) == Answer::Yes;
}

// Disk `number` is still `path` and nothing uses it; else says why not.
bool TargetStillFree(Program& program, int number, const std::string& path) {
    if (DiskPath(number) != path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " is no longer " + path +
                                  ": the disks changed while the question waited. Nothing "
                                  "was written.");
        return false;
    }
    if (const auto refusal = RestoreTargetRefusal(program, path)) {
        ShowErrorBox(program, *refusal);
        return false;
    }
    return true;
}

} // namespace

namespace {

// A disk the image on the inserted tape may be written to, checked before the question.
struct ImageTarget {
    std::string path;
    ChunkLayout layout;
    DiskSize size;
};

// Checks everything that can refuse the restore: the disk, the tape and their sizes. Nothing
// when it is refused (said in a box).
std::optional<ImageTarget> CheckImageTarget(Program& program, int number) {
    ProgramState& s = program.state;
    const auto path = DiskPath(number);
    if (!path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " does not exist.");
        return std::nullopt;
    }
    if (const auto refusal = RestoreTargetRefusal(program, *path)) {
        ShowErrorBox(program, *refusal);
        return std::nullopt;
    }
    // The tape in the drive now, not the one the target was chosen for, decides. Its
    // description is block 0: reading it only moves the tape.
    const TTapeDescription description = ReadTapeDescription(program);
    s.TapeDescription = description.bytes();
    const auto layout = ChunkLayoutOf(description.DiskGeometry());
    if (description.DescriptionText() != kDiskTapeLabel || !layout) {
        ShowErrorBox(program, "The inserted tape holds no disk image.");
        return std::nullopt;
    }
    const DiskSizeRead target = ReadDiskSize(*path);
    if (!target.size) {
        ShowErrorBox(program, target.error);
        return std::nullopt;
    }
    // Sector counts as the image counts them, and bytes, so a disk with other sector sizes
    // never ends before the image does.
    const unsigned __int128 imageBytes =
        static_cast<unsigned __int128>(layout->TotalSectors) * layout->BytesPerSector;
    const unsigned __int128 targetBytes =
        static_cast<unsigned __int128>(target.size->Sectors) * target.size->BytesPerSector;
    if (target.size->Sectors < layout->TotalSectors || targetBytes < imageBytes) {
        const std::string text = "The selected Harddisk is to small to restore !";
        WriteProtocolLine(program, text);
        program.host.ShowMessage(text);
        s.CancelFlag = true;
        return std::nullopt;
    }
    return ImageTarget{*path, *layout, *target.size};
}

// What writing the image's chunks to the disk came to.
struct ImageWrite {
    std::uint64_t written = 0; // sectors
    int damagedChunks = 0;
    bool failed = false; // stopped by an error box
};

// Bytes written to the disk at a time: large, and a whole number of pages at a page-aligned
// place, as a chunk's place on the disk and its buffer are.
constexpr std::size_t kDiskWritePiece = 8 * kMebibyte;
// What a write around the page cache must be aligned to: the largest logical sector in use.
constexpr std::size_t kDirectAlignment = 4096;

// Writes chunks onto the disk on a thread of its own while the run thread reads the next one
// from tape. One chunk at a time: the run thread hands the next over once the writer is done
// with the one before. Without a thread each chunk is written when it is handed over.
class DiskWriter {
  public:
    explicit DiskWriter(int fd) : fd_(fd) {
        try {
            writer_ = std::thread([this] { WriteChunks(); });
        } catch (const std::system_error&) {
            // Written on the run thread.
        }
    }
    ~DiskWriter() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable()) writer_.join();
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    // Hands `size` bytes over for `offset`; `data` stays as it is until Finish returns.
    void Write(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
        if (!writer_.joinable()) {
            error_ = WriteChunk(data, size, offset);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            data_ = data;
            size_ = size;
            offset_ = offset;
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the chunk handed over last is written; 0 or the errno of the failed write.
    // `whileWaiting` runs about every 100 ms meanwhile.
    int Finish(const std::function<void()>& whileWaiting) {
        std::unique_lock<std::mutex> guard(lock_);
        while (busy_) {
            if (changed_.wait_for(guard, std::chrono::milliseconds(100)) ==
                    std::cv_status::timeout &&
                busy_) {
                guard.unlock();
                whileWaiting();
                guard.lock();
            }
        }
        return std::exchange(error_, 0);
    }

  private:
    void WriteChunks() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return stopping_ || busy_; });
            if (!busy_) return;
            guard.unlock();
            const int error = WriteChunk(data_, size_, offset_);
            guard.lock();
            error_ = error;
            busy_ = false;
            changed_.notify_all();
        }
    }

    int WriteChunk(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
        for (std::size_t done = 0; done < size;) {
            const std::size_t piece = std::min(kDiskWritePiece, size - done);
            if (const int error = WritePiece(data + done, piece, offset + done); error != 0)
                return error;
            done += piece;
        }
        // What went through the page cache starts on its way to the disk now, while the next
        // chunk is read, rather than all at the closing fsync (which still reports a failure).
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
        return 0;
    }

    // An aligned piece goes to the disk directly (O_DIRECT), saving the copy into the page
    // cache; a disk or file that refuses that (EINVAL) takes its pieces through the page
    // cache from then on, as does a piece that is not aligned (a short last chunk).
    int WritePiece(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
        const bool aligned = reinterpret_cast<std::uintptr_t>(data) % kDirectAlignment == 0 &&
                             size % kDirectAlignment == 0 && offset % kDirectAlignment == 0;
        UseDirect(directUsable_ && aligned);
        int error = WriteFully(fd_, data, size, offset);
        if (error == EINVAL && direct_) {
            directUsable_ = false;
            UseDirect(false);
            error = WriteFully(fd_, data, size, offset);
        }
        return error;
    }

    void UseDirect(bool direct) {
        if (direct == direct_) return;
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 ||
            ::fcntl(fd_, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) {
            directUsable_ = false;
            return;
        }
        direct_ = direct;
    }

    const int fd_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool busy_ = false; // a chunk is handed over and not yet written
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t offset_ = 0;
    int error_ = 0;
    bool direct_ = false; // the descriptor writes with O_DIRECT (the writer's)
    bool directUsable_ = true;
    std::thread writer_;
};

// A packed chunk's zip is read into memory up to this size; a larger one (no packer of this
// program makes one) goes through the zip work file.
std::size_t LargestZipInMemory(std::size_t chunkBytes) {
    return chunkBytes + chunkBytes / 8 + static_cast<std::size_t>(kMebibyte);
}

// Reads a plain chunk's data from tape into `pieces` in turn and hands each full one to
// `writer` for its place from `offset` on, the last one too; that one is still being written on
// return. Gives 0, or the errno of a piece the disk refused (nothing more is handed over then,
// while the record is still read to its end). `complete` says whether the record was read whole.
int StreamChunkToDisk(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                      DiskWriter& writer, ByteBuffer (&pieces)[2], std::uint64_t offset,
                      const std::function<void()>& keepResponsive, bool& complete) {
    int failure = 0;
    std::size_t filled = 0;
    std::size_t current = 0;
    bool writing = false; // a piece is handed over and not yet waited for
    const auto sized = [&pieces](std::size_t k) {
        if (pieces[k].size() < kDiskWritePiece) pieces[k].resize(kDiskWritePiece);
    };
    const auto handOver = [&] {
        if (writing && failure == 0) failure = writer.Finish(keepResponsive);
        writing = false;
        if (failure == 0 && filled > 0) {
            writer.Write(pieces[current].data(), filled, offset);
            writing = true;
            offset += filled;
            current ^= 1;
            sized(current);
        }
        filled = 0;
    };
    sized(current);
    complete = ReadRecordDataTo(
        stream, handle, header, [&](const std::uint8_t* data, std::uint32_t size) {
            while (size > 0) {
                ByteBuffer& piece = pieces[current];
                const std::size_t part = std::min<std::size_t>(size, kDiskWritePiece - filled);
                std::memcpy(piece.data() + filled, data, part);
                filled += part;
                data += part;
                size -= static_cast<std::uint32_t>(part);
                if (filled == kDiskWritePiece) handOver();
            }
        });
    handOver();
    return failure;
}

// Reads the image's chunks from the tape and writes each to its place on the disk: a packed
// chunk k is read and unpacked in memory while chunk k - 1 is written; a plain one goes to the
// disk in pieces as it comes from tape, one piece written while the next is read, so no chunk
// is held whole (fresh memory of that size costs more than the copy).
ImageWrite WriteImageChunks(Program& program, TapeHandle& handle, int disk,
                            const ImageTarget& target, const std::string& chunkPath) {
    ProgramStream stream(program);
    ProgramState& s = program.state;
    const ChunkLayout& layout = target.layout;
    const auto keepResponsive = [&program] { PumpMessages(program.host, 1); };
    // Two chunks in memory, the one being written and the one being read, and a zip; for a
    // plain chunk two pieces instead.
    UnpackedEntry chunks[2];
    ByteBuffer zip;
    ByteBuffer pieces[2];
    std::optional<MemoryUnpacker> unpacker;
    DiskWriter writer(disk);
    ImageWrite result;
    std::uint64_t handedOver = 0; // sectors of the chunk the writer has, not yet written
    // A chunk streamed from the disk is checked by the checksum the next chunk's header
    // carries of it; it is written meanwhile, as a damaged one would be.
    struct UncheckedChunk {
        std::string name;
        std::string place; // "chunk k, sectors a to b of the image"
        std::uint32_t crc = 0;
    };
    std::optional<UncheckedChunk> unchecked;
    const auto judgeUnchecked = [&](const TFileHeader* next) {
        if (!unchecked) return;
        const RecordState judged =
            next ? JudgeByNextHeader(*next, unchecked->crc) : RecordState::Unchecked;
        if (judged == RecordState::Damaged) {
            WriteProtocolLine(program, "Damaged on tape: " + unchecked->name + " (" +
                                           unchecked->place + ")");
            ++result.damagedChunks;
        } else if (judged == RecordState::Unchecked) {
            WriteProtocolLine(program, "Not checked: " + unchecked->name + " (" + unchecked->place +
                                           ": no checksum of it follows)");
        }
        unchecked.reset();
    };
    // The chunk handed over is on the disk; false (after an error box) when it failed.
    const auto finishWrite = [&] {
        const int error = writer.Finish(keepResponsive);
        const std::uint64_t sectors = std::exchange(handedOver, 0);
        if (error != 0) {
            ShowErrorBox(program, DeviceFailure(target.path, error));
            result.failed = true;
            return false;
        }
        result.written += sectors;
        return true;
    };
    try {
        for (std::uint64_t chunk = 0; result.written + handedOver < layout.TotalSectors; ++chunk) {
            PumpMessages(program.host, 1);
            if (s.CancelFlag) break;
            TFileHeader header;
            if (!ReadRecordHeader(stream, handle, header)) break;
            judgeUnchecked(&header);
            const std::string& name = header.Name;
            const bool isChunk = FilePartOfName(name) == kChunkFileName;
            const std::size_t bytes =
                std::size_t{layout.SectorsOfChunk(chunk)} * layout.BytesPerSector;
            ByteBuffer& data = chunks[chunk % 2].data;
            const bool inMemory =
                isChunk && (!header.Packed || header.DataSize <= LargestZipInMemory(bytes));
            // A plain chunk of the image's size streams to the disk; written before it is
            // judged, as a damaged one would be written all the same.
            const bool streamed = inMemory && !header.Packed && header.DataSize == bytes;
            const std::uint64_t firstSector = result.written + handedOver;
            bool complete = false;
            std::uint64_t got = 0;
            int streamFailure = 0;
            if (streamed) {
                // The chunk before is on the disk before this one's first piece goes.
                if (!finishWrite()) break;
                streamFailure = StreamChunkToDisk(stream, handle, header, writer, pieces,
                                                  firstSector * layout.BytesPerSector,
                                                  keepResponsive, complete);
                got = bytes;
                if (streamFailure == 0 && complete) handedOver = layout.SectorsOfChunk(chunk);
            } else if (inMemory && header.Packed) {
                complete = ReadRecordDataToMemory(stream, handle, header, zip);
            } else if (inMemory) {
                // A plain chunk lands in place; bytes beyond the chunk's size are counted only.
                data.resize(bytes);
                complete = ReadRecordDataTo(
                    stream, handle, header, [&](const std::uint8_t* piece, std::uint32_t size) {
                        if (got < bytes)
                            std::memcpy(data.data() + got, piece,
                                        std::min<std::uint64_t>(size, bytes - got));
                        got += size;
                    });
            } else if (isChunk) {
                complete = ReadRecordIntoWorkCopy(program, handle, header, false);
            } else {
                ReadRecordDataTo(stream, handle, header, nullptr);
            }
            if (streamFailure != 0) {
                ShowErrorBox(program, DeviceFailure(target.path, streamFailure));
                result.failed = true;
                break;
            }
            PumpMessages(program.host, 1);
            if (s.CancelFlag) break;
            program.host.SetValue(Shown::RestoredFiles, static_cast<double>(chunk + 1));
            program.host.SetValue(Shown::RestoreTapeMegabytes,
                                  static_cast<double>(s.TapeBytes / kMebibyte));
            if (!isChunk || !complete) {
                ShowErrorBox(program, "The record " + name + " is not a chunk of a disk image.");
                result.failed = true;
                break;
            }
            // A packed chunk is unpacked while the one before is still being written.
            std::string unpackProblem;
            if (inMemory && header.Packed) {
                if (!unpacker) unpacker.emplace();
                unpackProblem = unpacker->Unpack(zip.data(), zip.size(), chunks[chunk % 2], bytes);
                got = data.size();
            }
            // The chunk before (a streamed chunk: its last piece) is on the disk before this one
            // is judged and written.
            if (!finishWrite()) break;
            // A chunk whose checksum does not match is written all the same (the disk's old
            // sectors there are no better) and named; the run then does not end as done.
            const std::string place =
                "chunk " + std::to_string(chunk + 1) + ", sectors " + std::to_string(firstSector) +
                " to " + std::to_string(firstSector + layout.SectorsOfChunk(chunk) - 1) +
                " of the image";
            switch (JudgeRecordData(header, program.tape.LastDataCrc, std::nullopt)) {
            case RecordState::Damaged:
                WriteProtocolLine(program, "Damaged on tape: " + name + " (" + place + ")");
                ++result.damagedChunks;
                break;
            case RecordState::Unchecked:
                // Older writers left no checksum anywhere.
                if (header.Extension == HeaderExtension::Intact)
                    unchecked = UncheckedChunk{name, place, program.tape.LastDataCrc};
                break;
            default:
                break;
            }
            std::string error;
            if (!inMemory) {
                UnpackWorkFile(program, chunkPath);
                data.resize(bytes);
                error = LoadChunk(chunkPath, data.data(), bytes);
            } else if (!unpackProblem.empty()) {
                // Said as the unpacking of a work file says it.
                program.host.ShowMessage("Unpacking " + chunkPath + " failed: " + unpackProblem);
                error = "The chunk " + chunkPath + " could not be unpacked.";
            }
            if (error.empty() && inMemory && got != bytes)
                error = "The chunk " + chunkPath + " holds " + std::to_string(got) +
                        " bytes where the image needs " + std::to_string(bytes) + ".";
            if (!error.empty()) {
                ShowErrorBox(program, error);
                result.failed = true;
                break;
            }
            s.RestoredBytes += static_cast<std::int64_t>(bytes);
            program.host.SetValue(Shown::RestoredMegabytes,
                                  static_cast<double>(s.RestoredBytes / kMebibyte));
            PumpMessages(program.host, 1);
            if (streamed) continue;
            writer.Write(data.data(), bytes, result.written * layout.BytesPerSector);
            handedOver = layout.SectorsOfChunk(chunk);
            if (!inMemory) RemoveWorkFile(chunkPath);
        }
    } catch (const std::bad_alloc&) {
        ShowErrorBox(program, chunkPath + ": " + SystemErrorText(ENOMEM));
        result.failed = true;
    }
    // The chunk handed over last is written also after a cancel or an error.
    if (handedOver != 0) finishWrite();
    judgeUnchecked(nullptr);
    return result;
}

// The kernel reads the restored disk's partition table again.
void RereadPartitionTable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::ioctl(fd, BLKRRPART);
    ::close(fd);
}

// Says how the restore ended; true when the whole image is on the disk undamaged.
bool ReportImageWrite(Program& program, int number, const ImageTarget& target,
                      const ImageWrite& result) {
    ProgramState& s = program.state;
    const std::uint64_t total = target.layout.TotalSectors;
    if (result.written < total) {
        if (s.CancelFlag)
            WriteProtocolLine(program, "Restore cancelled: " + std::to_string(result.written) +
                                           " of " + std::to_string(total) +
                                           " sectors were written to harddisk " +
                                           std::to_string(number) + ".");
        else
            ShowErrorBox(program,
                         "The image on tape is incomplete: " + std::to_string(result.written) +
                             " sectors were written to harddisk " + std::to_string(number) +
                             ", the image should have " + std::to_string(total) + " sectors.");
        s.CancelFlag = true;
        return false;
    }
    WriteProtocolLine(program, std::to_string(result.written) + " sectors written to harddisk " +
                                   std::to_string(number) + ".");
    if (result.damagedChunks > 0) {
        ShowErrorBox(program, "The image on tape is damaged in " +
                                  std::to_string(result.damagedChunks) +
                                  " chunk(s); their sectors on harddisk " + std::to_string(number) +
                                  " hold what was read (the protocol names them).");
        return false;
    }
    return true;
}

} // namespace

bool RestoreDiskImage(Program& program, int number) {
    ProgramStream stream(program);
    ProgramState& s = program.state;
    const std::string chunkPath = s.WorkCopyDir + kChunkFileName;
    struct Cleanup {
        Program& program;
        std::string chunk;
        ~Cleanup() {
            RemoveWorkFile(program.state.CatalogPath);
            RemoveWorkFile(program.state.ZipPath);
            RemoveWorkFile(chunk);
        }
    } cleanup{program, chunkPath};

    // Everything that can refuse the restore is checked before the question.
    const auto target = CheckImageTarget(program, number);
    if (!target) return false;
    if (!OperatorAgrees(program.host, SummariseDisk(number, target->path, target->size)))
        return false;
    // A mount can appear while the question waits.
    if (!TargetStillFree(program, number, target->path)) return false;

    SetTapeBlockSize(program);
    s.RestoredBytes = 0;
    s.TapeBytes = 0;
    program.host.SetValue(Shown::RestoredFiles, 0);
    program.host.SetValue(Shown::RestoreTapeMegabytes, 0);
    if (!RewindTape(program)) return false;
    TapeHandle handle = BeginReadFromStart(stream);
    if (!handle) return false;
    FileDescriptor disk(::open(target->path.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (disk.get() < 0) {
        ShowErrorBox(program, DeviceFailure(target->path, errno));
        CloseTape(program.clock, handle, 1);
        return false;
    }
    WriteProtocolLine(
        program, "Restoring the image of " + std::to_string(target->layout.TotalSectors) +
                     " sectors to harddisk " + std::to_string(number) + " (" + target->path + ").");

    ImageWrite result = WriteImageChunks(program, handle, disk.get(), *target, chunkPath);
    // The data is on the disk before the run says so; then the kernel learns the new table.
    if (!result.failed && ::fsync(disk.get()) != 0) {
        ShowErrorBox(program, DeviceFailure(target->path, errno));
        result.failed = true;
    }
    if (const int error = disk.Close(); error != 0 && !result.failed) {
        ShowErrorBox(program, DeviceFailure(target->path, error));
        result.failed = true;
    }
    CloseTape(program.clock, handle, 1);
    RereadPartitionTable(target->path);
    return !result.failed && ReportImageWrite(program, number, *target, result);
}

} // namespace reelkeep
