#include "backup/file_storing.h"

#include "backup/backup_displays.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_read_ahead.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "job/job_options.h"
#include "packing/soft_compression.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/file_record.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::uint64_t kSizeFieldLimit = std::uint64_t{1} << 32;
constexpr int kChunksPerPump = 100;

void ShowProcessing(Program& program, const std::string& path, std::uint64_t size) {
    program.host.SetText("StatusLine", "Processing :  " + path + KBytesText(size));
}

// The file as it stood: a change of size or modification time means what was read is
// neither the old nor the new file for sure.
bool SameFileState(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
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

std::string FailureText(int error) {
    return error == kNotRegular ? "Not a regular file." : SystemErrorText(error);
}

// Opens the file when its turn comes; the open must find the file the walk found. Gives -1
// with errno set.
int OpenFoundFile(const FileEntry& entry, struct stat& st) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = entry.directory
                       ? ::openat(entry.directory->get(), entry.name.c_str(), kFlags)
                       : ::open(entry.path.c_str(), kFlags);
    if (fd < 0) return -1;
    // Replaced between the walk and the open: what the walk found no longer holds.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != entry.found.st_ino ||
        st.st_dev != entry.found.st_dev) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

// How the copy of a file's data went.
struct CopyResult {
    bool readFailed = false;
    int error = 0;
    bool shrank = false; // padded with zeros up to the header's size
    bool grew = false;   // cut at the header's size
};

// Sends exactly `size` bytes from `fd` to the stream, in pieces of the framing rule.
CopyResult CopyData(Program& program, TapeHandle& handle, int fd, std::uint32_t size) {
    CopyResult result;
    static const std::array<std::uint8_t, kTapeBlockSize> zeros{};
    FileReadAhead file(fd, size, kTapeBlockSize);
    const std::uint32_t pieces = PieceCount(size);
    for (std::uint32_t i = 1; i <= pieces && !program.tape.WriteFailed; ++i) {
        const std::uint32_t want = PieceSize(size, i);
        std::size_t got = 0;
        const std::uint8_t* read = nullptr;
        if (!result.readFailed && !result.shrank) {
            const ssize_t n = file.NextPiece(read);
            if (n < 0) {
                result.readFailed = true;
                result.error = errno;
            } else {
                got = static_cast<std::size_t>(n);
                if (got < want) result.shrank = true;
            }
        }
        // A reader relies on exactly `size` bytes behind the header: what could not be read
        // is zeros.
        if (got > 0) WriteBlockStream(program, handle, read, static_cast<std::uint32_t>(got));
        if (got < want)
            WriteBlockStream(program, handle, zeros.data(), want - static_cast<std::uint32_t>(got));
        if (i % kChunksPerPump == 0) PumpMessages(program, 1);
    }
    struct stat after {};
    if (!result.readFailed && !result.shrank && ::fstat(fd, &after) == 0)
        result.grew = static_cast<std::uint64_t>(after.st_size) > size;
    return result;
}

// Sends data read ahead, in pieces of the framing rule.
void WriteData(Program& program, TapeHandle& handle, const ByteBuffer& data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t pieces = PieceCount(size);
    std::size_t at = 0;
    for (std::uint32_t i = 1; i <= pieces && !program.tape.WriteFailed; ++i) {
        const std::uint32_t piece = PieceSize(size, i);
        WriteBlockStream(program, handle, data.data() + at, piece);
        at += piece;
        if (i % kChunksPerPump == 0) PumpMessages(program, 1);
    }
}

// Removes a work file when the scope ends.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    ~RemovedAtEnd() { std::remove(path_.c_str()); }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

  private:
    std::string path_;
};

void ReportPackProblem(Program& program, const std::string& path, const std::string& text) {
    program.host.ShowMessage("Packing " + path + " failed: " + text);
}

} // namespace

void Skip(Program& program, BackupSession& session, const std::string& path, std::uint64_t size,
          const std::string& reason) {
    WriteProtocolLine(program, "Skipped: " + path + KBytesText(size));
    if (!reason.empty()) WriteProtocolLine(program, "  " + reason);
    CountSkipped(program, session);
    ++program.state.FilesNotSaved;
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

void StoreFile(Program& program, BackupSession& session, TapeHandle& handle, FileEntry& entry) {
    const std::string& path = entry.path;
    if (entry.statError != 0) {
        Skip(program, session, path, 0, FailureText(entry.statError));
        return;
    }
    const auto pump = [&program] { PumpMessages(program, 1); };
    ReadAheadJob* job = entry.job.get();
    struct stat st = entry.found;
    FileDescriptor source;
    ReadAheadPool& readAhead = session.ReadAhead();
    // A file too large to pack in memory goes through the zip work file, which goes when its
    // record is written or given up.
    std::optional<RemovedAtEnd> zipWorkFile;
    FileDescriptor opened; // without threads: opened now, read after the processing line
    if (job != nullptr) {
        if (readAhead.RunsOnCaller())
            OpenPreparedFile(job->file, opened);
        else
            readAhead.Await(*job, pump);
        const int error = job->file.openError != 0 ? job->file.openError
                          : job->file.replaced     ? EAGAIN
                                                   : 0;
        if (error != 0) {
            Skip(program, session, path, 0, SystemErrorText(error));
            return;
        }
    } else {
        source.Reset(OpenFoundFile(entry, st));
        if (source.get() < 0) {
            Skip(program, session, path, 0, SystemErrorText(errno));
            return;
        }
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
    if (job != nullptr && readAhead.RunsOnCaller()) readAhead.ReadHere(*job, opened);

    std::uint64_t dataSize = size;
    bool changedWhilePacked = false;
    const bool packed = FileIsPackable(session.Softcompression, size);
    if (job != nullptr) {
        const int error = job->outOfMemory     ? ENOMEM
                          : job->file.replaced ? EAGAIN
                                               : job->file.readError;
        if (error != 0) {
            // Nothing of it went to tape: the read failed before its record began.
            if (packed) ReportPackProblem(program, path, SystemErrorText(error));
            Skip(program, session, path, size,
                 packed ? "The file could not be packed." : SystemErrorText(error));
            return;
        }
        dataSize = job->file.data.size();
        header.Packed = packed;
        changedWhilePacked = packed && job->file.changed;
    } else if (packed) {
        const struct stat before = st;
        source.Reset();
        zipWorkFile.emplace(s.ZipPath);
        if (!PackFile(program, path, program.job.CompressionLevel)) {
            Skip(program, session, path, 0, "The file could not be packed.");
            return;
        }
        struct stat after {};
        changedWhilePacked = ::stat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
                             !SameFileState(before, after);
        source.Reset(::open(s.ZipPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (source.get() < 0 || ::fstat(source.get(), &st) != 0) {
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

    CopyResult copy;
    if (job != nullptr) {
        WriteData(program, handle, job->file.data);
        copy.shrank = !packed && job->file.shrank;
        copy.grew = !packed && job->file.grew;
        entry.job.reset(); // its memory goes back before the next file is read
    } else {
        copy = CopyData(program, handle, source.get(), header.DataSize);
    }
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

} // namespace reelkeep
