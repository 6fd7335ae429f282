#include "tape/record_work_copy.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_write_behind.h"
#include "common/full_io.h"
#include "common/holdable_name.h"
#include "packing/soft_compression.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/program_stream.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// The error box of a work copy that cannot be written says which file and why.
void ShowWorkCopyError(Program& program, const std::string& path, int error) {
    ShowErrorBox(program, "Cannot write the work copy " + path + ": " + SystemErrorText(error));
}

} // namespace

void SetFileDate(Program& program, const std::string& name, int fd, double date) {
    if (!(date >= kFirstFileDate && date <= kLastFileDate)) {
        const double clamped =
            std::isnan(date) || date < kFirstFileDate ? kFirstFileDate : kLastFileDate;
        WriteProtocolLine(program, "Date out of range: " + name + " (stored as " +
                                       std::to_string(date) + "); it gets " +
                                       FormatDateTime(clamped) + ".");
        date = clamped;
    }
    std::time_t seconds = UnixTimeOf(date);
    // The fraction of a second that the local-time conversion rounds away (to the nearest
    // second, so up or down).
    const double whole = DateTimeFromUnix(std::chrono::system_clock::from_time_t(seconds));
    long nanos = std::lround((date - whole) * 86400.0 * 1e9);
    if (nanos < 0) {
        --seconds;
        nanos += 1000000000L;
    }
    nanos = std::clamp(nanos, 0L, 999999999L);
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ::futimens(fd, times);
}

namespace {

// Opens `path` for a record's data (-1 for an empty path or a failure, which is shown).
int OpenRecordWorkFile(Program& program, const TFileHeader& header, const std::string& path) {
    if (path.empty()) return -1;
    if (header.Packed) {
        std::remove(path.c_str());
        PumpMessages(program.host, 1);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) ShowWorkCopyError(program, path, errno);
    return fd;
}

// Records from this size on are written to disk by a thread of their own.
constexpr std::uint32_t kWriteBehindBytes = kMebibyte;

// Shows a failed write (`error` not 0) once and ends the writing.
void StopWritingOn(Program& program, const std::string& path, int error, bool& writing) {
    if (error == 0 || !writing) return;
    ShowWorkCopyError(program, path, error);
    writing = false;
}

// Writes a piece of a record's data to `fd` while `writing`; a failure is shown once and
// ends the writing.
void WritePiece(Program& program, int fd, const std::string& path, const std::uint8_t* data,
                std::size_t size, bool& writing) {
    if (writing) StopWritingOn(program, path, WriteAll(fd, data, size), writing);
}

// Gives the file the record's date and closes it; false when it was not written whole.
bool CloseRecordFile(Program& program, const TFileHeader& header, int fd, const std::string& path,
                     bool writing) {
    SetFileDate(program, header.Name, fd, header.FileDate);
    if (::close(fd) != 0 && writing) {
        ShowWorkCopyError(program, path, errno);
        writing = false;
    }
    return writing;
}

} // namespace

bool ReadRecordDataToMemory(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                            ByteBuffer& data) {
    data.clear();
    data.reserve(header.DataSize);
    return ReadRecordDataTo(stream, handle, header,
                            [&data](const std::uint8_t* piece, std::uint32_t size) {
                                data.insert(data.end(), piece, piece + size);
                            });
}

bool WriteRecordDataFile(Program& program, const TFileHeader& header, const std::string& path,
                         const ByteBuffer& data) {
    const int fd = OpenRecordWorkFile(program, header, path);
    if (fd < 0) return false;
    bool writing = true;
    WritePiece(program, fd, path, data.data(), data.size(), writing);
    return CloseRecordFile(program, header, fd, path, writing);
}

bool ReadRecordData(Program& program, TapeHandle& handle, const TFileHeader& header,
                    const std::string& path) {
    const int fd = OpenRecordWorkFile(program, header, path);
    if (fd < 0) {
        ProgramStream stream(program);
        ReadRecordDataTo(stream, handle, header, nullptr);
        return false;
    }
    return ReadRecordDataToFile(program, handle, header, fd, path);
}

bool ReadRecordDataToFile(Program& program, TapeHandle& handle, const TFileHeader& header, int fd,
                          const std::string& path) {
    bool writing = true;
    // A large file is written by a thread of its own while the next blocks are read.
    std::optional<FileWriteBehind> behind;
    if (header.DataSize >= kWriteBehindBytes) behind.emplace(fd);
    ProgramStream stream(program);
    const bool complete =
        ReadRecordDataTo(stream, handle, header, [&](const std::uint8_t* data, std::uint32_t size) {
            if (!behind)
                WritePiece(program, fd, path, data, size, writing);
            else if (writing)
                StopWritingOn(program, path, behind->Write(data, size), writing);
        });
    if (behind) {
        StopWritingOn(program, path, behind->Finish(), writing);
        behind.reset(); // the writer is done before the file closes
    }
    return CloseRecordFile(program, header, fd, path, writing) && complete;
}

std::string WorkCopyPathOf(const ProgramState& state, const std::string& name) {
    const std::string leaf = HoldableFileName(FilePartOfName(name));
    if (leaf.empty() || leaf.find('\0') != std::string::npos) return {};
    return state.WorkCopyDir + leaf;
}

std::string WorkPathOfRecord(ProgramState& state, const TFileHeader& header) {
    const std::string workCopy = WorkCopyPathOf(state, header.Name);
    return header.Packed && !workCopy.empty() ? state.ZipPath : workCopy;
}

bool ReadRecordIntoWorkCopy(Program& program, TapeHandle& handle, const TFileHeader& header,
                            bool unpack) {
    const std::string path = WorkPathOfRecord(program.state, header);
    if (path.empty())
        WriteProtocolLine(program, "Skipped: " + header.Name + " (no usable file name on tape)");
    const bool written = ReadRecordData(program, handle, header, path);
    if (unpack && written) UnpackWorkFile(program, WorkCopyPathOf(program.state, header.Name));
    return written;
}

std::string ReadFileRecord(Program& program, TapeHandle& handle, bool skipData, bool unpack,
                           FileRecordInfo* info) {
    ProgramState& state = program.state;
    FileRecordInfo local;
    FileRecordInfo& result = info ? *info : local;
    result = FileRecordInfo{};

    ProgramStream stream(program);
    std::string name;
    if (ReadRecordHeader(stream, handle, result.header, &result.endMarker)) {
        name = result.header.Name;
        if (skipData)
            ReadRecordDataTo(stream, handle, result.header, nullptr);
        else
            result.workFileWritten = ReadRecordIntoWorkCopy(program, handle, result.header, unpack);
    }

    PumpMessages(program.host, 1);
    if (state.CancelFlag) name.clear();
    return name;
}

void UnpackWorkFile(Program& program, const std::string& path) {
    if (!program.tape.LastRecordPacked) return;
    ExtractZipWorkFile(program.host, program.state, path);
    PumpMessages(program.host, 1);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
}

} // namespace reelkeep
