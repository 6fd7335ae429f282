#include "backup/source_walk.h"

#include "backup/backup_displays.h"
#include "backup/catalog_append.h"
#include "backup/file_inclusion.h"
#include "packing/soft_compression.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "job/job_options.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::uint64_t kSizeFieldLimit = std::uint64_t{1} << 32;
constexpr int kChunksPerPump = 100;
// errno of a FIFO, socket or device that is never opened (no system call gives this value).
constexpr int kNotRegular = -1;

void ShowProcessing(Program& program, const std::string& path, std::uint64_t size) {
    program.host.SetText("StatusLine", "Processing :  " + path + KBytesText(size));
}

// The "Skipped: " line is written also with "Short Protocoll"; `reason` says why in a second
// line when the file system's answer alone would not.
void Skip(Program& program, BackupSession& session, const std::string& path, std::uint64_t size,
          const std::string& reason) {
    WriteProtocolLine(program, "Skipped: " + path + KBytesText(size));
    if (!reason.empty()) WriteProtocolLine(program, "  " + reason);
    CountSkipped(program, session);
    ++program.state.FilesNotSaved;
}

// The file as it stood: a change of size or modification time means what was read is
// neither the old nor the new file for sure.
bool SameFileState(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

void Excluded(Program& program, BackupSession& session, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        ShowProcessing(program, path, size);
        if (!program.job.ShortProtocoll)
            WriteProtocolLine(program, "Excluded: " + path + KBytesText(size));
    }
    CountSkipped(program, session);
    PumpMessages(program, 1);
}

// Opens a regular file for reading without side effects on anything else: FIFOs and devices
// are refused before they are opened. Gives -1 with errno set (kNotRegular for those).
int OpenRegularFile(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    // Replaced between the check and the open: the check no longer holds.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    st = opened;
    return fd;
}

double FileDateOf(Program& program, const struct stat& st) {
    using namespace std::chrono;
    // A date beyond what the clock counts is taken as its last one.
    const std::time_t second = std::clamp(st.st_mtim.tv_sec, kFirstFileSecond, kLastFileSecond);
    const auto when = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(second) + nanoseconds(st.st_mtim.tv_nsec)));
    const double date = DateTimeFromUnix(when);
    return date > 0.0 ? date : program.clock.Now();
}

// Fills up to `count` bytes; fewer only at the end of the file. -1 on a read error.
ssize_t ReadFull(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// How the copy of a file's data went.
struct CopyResult {
    bool readFailed = false;
    int error = 0;
    bool shrank = false; // padded with zeros up to the header's size
    bool grew = false;   // cut at the header's size
};

// Sends exactly `size` bytes from `fd` to the stream, in pieces of the framing rule.
CopyResult CopyData(Program& program, BackupSession& session, TapeHandle& handle, int fd,
                    std::uint32_t size) {
    CopyResult result;
    std::uint8_t* buffer = session.Buffer.data();
    const std::uint32_t pieces = PieceCount(size);
    for (std::uint32_t i = 1; i <= pieces && !program.tape.WriteFailed; ++i) {
        const std::uint32_t want = PieceSize(size, i);
        std::size_t got = 0;
        if (!result.readFailed && !result.shrank) {
            const ssize_t n = ReadFull(fd, buffer, want);
            if (n < 0) {
                result.readFailed = true;
                result.error = errno;
            } else {
                got = static_cast<std::size_t>(n);
                if (got < want) result.shrank = true;
            }
        }
        // A reader relies on exactly `size` bytes behind the header.
        std::fill(buffer + got, buffer + want, std::uint8_t{0});
        WriteBlockStream(program, handle, buffer, want);
        if (i % kChunksPerPump == 0) PumpMessages(program, 1);
    }
    if (!result.readFailed && !result.shrank) {
        std::uint8_t probe;
        const ssize_t n = ::read(fd, &probe, 1);
        result.grew = n > 0;
    }
    return result;
}

std::string FailureText(int error) {
    return error == kNotRegular ? "Not a regular file." : SystemErrorText(error);
}

} // namespace

void SaveSingleFile(Program& program, BackupSession& session, TapeHandle& handle,
                    const std::string& path) {
    if (!FileIsIncluded(program, path)) {
        Excluded(program, session, path);
        return;
    }
    if (path.size() > kMaxTapeName) {
        // Cutting it would store the file under another file's name.
        Skip(program, session, path, 0, "The path is longer than 255 bytes.");
        return;
    }
    struct stat st {};
    FileDescriptor source(OpenRegularFile(path, st));
    if (source.get() < 0) {
        Skip(program, session, path, 0, FailureText(errno));
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= kSizeFieldLimit) {
        Skip(program, session, path, size, "Files of 4 GiB or more cannot be stored.");
        return;
    }

    ProgramState& s = program.state;
    s.SourceBytes += static_cast<std::int64_t>(size);
    ShowProcessing(program, path, size);
    CountProcessed(program);
    TFileHeader header;
    header.Name = path;
    header.FileDate = FileDateOf(program, st);
    PumpMessages(program, 1);

    std::uint64_t dataSize = size;
    bool changedWhilePacked = false;
    if (FileIsPackable(session.Softcompression, size)) {
        const struct stat before = st;
        if (!PackFile(program, path, program.job.CompressionLevel)) {
            Skip(program, session, path, 0, "The file could not be packed.");
            return;
        }
        struct stat after {};
        changedWhilePacked = ::stat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
                             !SameFileState(before, after);
        source.Reset();
        source.Reset(OpenRegularFile(s.ZipPath, st));
        if (source.get() < 0) {
            Skip(program, session, path, 0, SystemErrorText(errno));
            return;
        }
        dataSize = static_cast<std::uint64_t>(st.st_size);
        header.Packed = true;
        if (dataSize >= kSizeFieldLimit) {
            Skip(program, session, path, dataSize, "Files of 4 GiB or more cannot be stored.");
            return;
        }
    }
    header.DataSize = static_cast<std::uint32_t>(dataSize);
    MarkWriteStream(program, session.RecordStart);
    WriteFileHeader(program, handle, header);

    const CopyResult copy = CopyData(program, session, handle, source.get(), header.DataSize);
    source.Reset();
    if (program.tape.WriteFailed) {
        // Its record is incomplete on tape: the stream goes back to where it began, so the
        // catalog lands there and everything before stays readable.
        if (!ReturnToMark(program, handle, session.RecordStart)) session.StreamBegun = false;
        Skip(program, session, path, dataSize,
             "The tape drive did not take a block of it; it is not in the catalog and the "
             "backup ends here.");
        return;
    }
    if (copy.readFailed) {
        Skip(program, session, path, dataSize,
             SystemErrorText(copy.error) +
                 "; its record on tape is filled up with zeros and is not in the catalog.");
        return;
    }
    if (copy.shrank)
        WriteProtocolLine(program, "Changed while saved: " + path +
                                       " became shorter; its record on tape is filled up with "
                                       "zeros to the size it had when it was opened.");
    if (copy.grew)
        WriteProtocolLine(program, "Changed while saved: " + path +
                                       " became longer; only the size it had when it was opened "
                                       "is on tape.");
    if (changedWhilePacked)
        WriteProtocolLine(program, "Changed while saved: " + path +
                                       " changed while it was packed; the packed copy on tape "
                                       "holds what was read, which may match neither version.");

    if (!program.job.ShortProtocoll) WriteProtocolLine(program, path + KBytesText(dataSize));
    ShowTransferDisplays(program, session);
    try {
        session.catalog.WriteCatalogRecord(header);
    } catch (const RunError& error) {
        Skip(program, session, path, dataSize, error.what());
    }
}

void SaveDirectoryTree(Program& program, BackupSession& session, TapeHandle& handle,
                       const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        // A mistyped or unreadable directory must not pass for an empty one.
        Skip(program, session, directory, 0, SystemErrorText(errno));
        return;
    }
    while (!program.state.CancelFlag) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + name;

        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0)
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_FIFO;
        }
        if (type == DT_DIR) {
            SaveDirectoryTree(program, session, handle, path + "/");
            continue;
        }
        if (type == DT_LNK) {
            struct stat target {};
            // A dangling link goes on as a file and is reported as skipped.
            if (::stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode))
                type = DT_REG;
            else if (S_ISDIR(target.st_mode)) {
                WriteProtocolLine(program, "Not followed (link to a directory): " + path);
                continue;
            }
        }
        if (type == DT_REG || !FileIsIncluded(program, path))
            SaveSingleFile(program, session, handle, path);
        else
            WriteProtocolLine(program, "Passed over (not a regular file): " + path);
    }
    ::closedir(listing);
}

void SAVE_FILES_TO_TAPE(Program& program, BackupSession& session, const std::string& path,
                        SaveMode mode) {
    ProgramState& s = program.state;
    if (s.CancelFlag) return;
    BusyCursorScope busy(program);
    if (mode == SaveMode::NewTape) {
        BeginWriteStream(program);
        session.catalog.CreateEmpty();
        session.StreamBegun = true;
    } else if (mode == SaveMode::Append && s.DescriptionValid) {
        program.tape.WriteFailed = false;
        session.StreamBegun = CarryCatalogForward(program, session);
    }
    PumpMessages(program, 1);
    // Without a begun stream nothing may be written: it would land at an unknown place.
    if (!session.StreamBegun || s.CancelFlag) return;

    TapeHandle handle = OpenTape(program);
    if (!handle) return;
    if (!path.empty() && path.back() == '/')
        SaveDirectoryTree(program, session, handle, path);
    else
        SaveSingleFile(program, session, handle, path);
    // A tape change that got no tape has lost the stream: the catalog and the end marker
    // would land on whichever tape the drive holds now.
    if (!handle) session.StreamBegun = false;
    CloseTape(program, handle, 1);
}

} // namespace reelkeep
