#include "restore/verify_run.h"

#include "common/date_time.h"
#include "common/text.h"
#include "restore/run_frame.h"
#include "restore/stored_path.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "job/job_options.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace reelkeep {
namespace {

const std::string kStatus = "StatusLine";

// A line framed by empty lines, first in the report, then in the protocol.
void ReportError(Program& program, const std::string& line) {
    for (const std::string& l : {std::string(), EscapeControls(line), std::string()})
        program.host.AppendLine(kVerifyReport, l);
    for (const std::string& l : {std::string(), line, std::string()})
        WriteProtocolLine(program, l);
}

using ReadBuffer = std::array<char, 65536>;
// The two comparison buffers, reused for every file.
ReadBuffer diskBuffer;
ReadBuffer workBuffer;

// A file read in 1024-byte chunks through a fixed 64 KiB buffer, so a chunk costs no system
// call of its own.
class ChunkReader {
  public:
    ChunkReader(const std::string& path, ReadBuffer& buffer)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(buffer) {}
    ~ChunkReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;
    bool IsOpen() const { return fd_ >= 0; }

    // Up to 1024 bytes, as many as the file still has; -1 on a read error.
    ssize_t Next(std::array<char, 1024>& chunk) {
        std::size_t got = 0;
        while (got < chunk.size()) {
            if (at_ == filled_) {
                const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return -1;
                if (n == 0) break;
                at_ = 0;
                filled_ = static_cast<std::size_t>(n);
            }
            const std::size_t take = std::min(chunk.size() - got, filled_ - at_);
            std::memcpy(chunk.data() + got, buffer_.data() + at_, take);
            at_ += take;
            got += take;
        }
        return static_cast<ssize_t>(got);
    }

  private:
    int fd_;
    ReadBuffer& buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

} // namespace

bool CompareFiles(Program& program, const std::string& diskPath, const std::string& workPath,
                  bool* cut) {
    if (cut) *cut = false;
    PumpMessages(program, 1);
    const std::string missing = "Error in File " + diskPath + " or File not exists !";

    struct stat diskStat {};
    struct stat workStat {};
    if (::stat(diskPath.c_str(), &diskStat) != 0 || ::stat(workPath.c_str(), &workStat) != 0 ||
        !S_ISREG(diskStat.st_mode) || !S_ISREG(workStat.st_mode)) {
        ReportError(program, missing);
        return false;
    }
    const std::int64_t diskKb = diskStat.st_size / 1024;
    const std::int64_t workKb = workStat.st_size / 1024;
    if (diskKb != workKb) {
        ReportError(program, "Error with filesize " + diskPath + " <" + std::to_string(diskKb) +
                                 "> / " + workPath + " <" + std::to_string(workKb) + ">");
        return false;
    }

    ChunkReader disk(diskPath, diskBuffer);
    ChunkReader work(workPath, workBuffer);
    if (!disk.IsOpen() || !work.IsOpen()) {
        ReportError(program, missing);
        return false;
    }
    std::array<char, 1024> a;
    std::array<char, 1024> b;
    bool same = true;
    bool readFailed = false;
    for (std::int64_t i = 1; i <= diskKb + 1; ++i) {
        if (program.state.CancelFlag) {
            if (cut) *cut = true;
            break;
        }
        const ssize_t na = disk.Next(a);
        const ssize_t nb = work.Next(b);
        if (na < 0 || nb < 0) {
            readFailed = true;
            break;
        }
        if (na != nb || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(na)) != 0) {
            same = false;
            break;
        }
        if (i % 1000 == 0) PumpMessages(program, 1);
    }
    if (readFailed) {
        ReportError(program, missing);
        return false;
    }
    if (!same) ReportError(program, "Error in File:  " + diskPath);
    PumpMessages(program, 1);
    return same && !(cut && *cut);
}

VerifyOutcome VerifyTape(Program& program) {
    ProgramState& state = program.state;
    VerifyOutcome outcome;
    LoadTapeDescription(program);
    if (IsDiskTape(program)) {
        program.host.ShowMessage("Disk Data could not verifyed!");
        outcome.incomplete = true;
        return outcome;
    }
    WorkDirScope workFiles(program, "Start Verify Tape Data");
    if (!workFiles) {
        outcome.incomplete = true;
        return outcome;
    }
    // Block 1 of a later tape continues a record of the tape before it: start with tape 1.
    const bool firstTape = EnsureFirstTapeOfSet(program);

    state.CancelFlag = !firstTape;
    const Cursor cursor = BeginBusyCursor(program);
    program.host.ShowPage(kVerifyPage);
    BusyStateScope busy(program);
    const double start = program.clock.Now();
    try {
        program.host.SetLines(kVerifyReport, {});
        const std::string started = "Verify startet at: " + FormatDateTime(start);
        program.host.AppendLine(kVerifyReport, started);
        program.host.AppendLine(kVerifyReport, "");
        WriteFramedLine(program, started);

        SetTapeBlockSize(program);
        program.host.SetValue("LEDDisplay4", 0);
        state.TapeBytes = 0;

        int compared = 0;
        // Compares one stored file with the file on disk.
        const auto verifyRecord = [&](const std::string& name, const std::string& workCopy,
                                      bool written) {
            program.host.SetValue("LEDDisplay4", ++compared);
            const auto diskPath = DiskPathOf(name);
            bool cut = false;
            bool good = false;
            if (!diskPath || !written) {
                ReportError(program, "Error in File " + name + " or File not exists !");
            } else {
                good = CompareFiles(program, *diskPath, workCopy, &cut);
            }
            if (good) {
                const std::string line = name + "   OK";
                program.host.AppendLine(kVerifyReport, EscapeControls(line));
                if (!program.job.ShortProtocoll) WriteProtocolLine(program, line);
                ++outcome.good;
            } else if (!cut) {
                ++outcome.defective;
            }
            if (written) RemoveWorkFile(workCopy);
        };
        // A record named like the catalog is the set's catalog only when the end marker
        // follows it; until then its work copy waits outside the work copy directory.
        const std::string pendingPath = state.WorkDir + "pending record";
        std::optional<std::pair<std::string, bool>> pending;
        std::int64_t catalogBytes = 0;
        bool endMarker = false;

        TapeHandle handle;
        if (!state.CancelFlag && RewindTape(program)) handle = BeginReadFromStart(program);
        if (handle) {
            bool first = true;
            std::string name;
            do {
                FileRecordInfo info;
                name = ReadFileRecord(program, handle, false, true, &info);
                endMarker = info.endMarker;
                const std::string filePart = FilePartOfName(name);
                program.host.SetValue("LEDDisplay3",
                                      static_cast<double>(state.TapeBytes / kBytesPerMegabyte));
                PumpMessages(program, 1);
                if (name.empty()) break;
                const std::string workCopy = state.WorkCopyDir + filePart;
                // A tape whose block 0 holds the description as its first record.
                const bool description =
                    first && program.tape.HeaderFileTape && filePart == state.HeaderFileName;
                first = false;
                if (description) {
                    if (info.workFileWritten) RemoveWorkFile(workCopy);
                    continue;
                }
                if (pending) {
                    verifyRecord(pending->first, pendingPath, pending->second);
                    pending.reset();
                }
                if (filePart != state.CatalogFileName) {
                    verifyRecord(name, workCopy, info.workFileWritten);
                    continue;
                }
                const bool moved =
                    info.workFileWritten && std::rename(workCopy.c_str(), pendingPath.c_str()) == 0;
                pending.emplace(name, moved);
                catalogBytes = info.header.DataSize;
            } while (!state.CancelFlag);
            CloseTape(program, handle, 1);
            program.host.SetText(kStatus, "Verify finished !");
        }
        if (pending && !endMarker && !state.CancelFlag)
            verifyRecord(pending->first, pendingPath, pending->second);
        RemoveWorkFile(pendingPath);
        if (state.CancelFlag) outcome.incomplete = true;
        // A set whose catalog lists files was not verified when no file was compared.
        const bool catalogListsFiles = pending && endMarker && catalogBytes > 0;
        if (!outcome.incomplete && compared == 0 && catalogListsFiles) {
            outcome.incomplete = true;
            ReportError(program, "No file of the tape set was verified, although its catalog "
                                 "lists files.");
        }

        RemoveWorkFile(state.ZipPath);
        const std::string finished =
            std::string(state.CancelFlag ? "Verify cancelled at: " : "Verify finished at: ") +
            FormatDateTime(program.clock.Now()) + "  Elapsed Time: " + ElapsedText(program, start);
        const std::vector<std::string> summary = {
            "",
            std::to_string(state.TapeBytes / kBytesPerMegabyte) + " MB Tape Data",
            std::to_string(outcome.good + outcome.defective) + " Files checked",
            std::to_string(outcome.good) + " Files OK",
            std::to_string(outcome.defective) + " Files Defect",
            "",
            finished,
            "",
        };
        for (const auto& line : summary)
            program.host.AppendLine(kVerifyReport, line);
        for (const auto& line : summary)
            WriteProtocolLine(program, line);
    } catch (...) {
        EndBusyCursor(program, cursor);
        throw;
    }
    busy.Leave();
    EndBusyCursor(program, cursor);
    return outcome;
}

VerifyOutcome RunVerifyOfSet(Program& program) {
    return VerifyTape(program);
}

} // namespace reelkeep
