#include "backup/file_storing.h"

#include "backup/backup_displays.h"
#include "common/crc32c.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_crc.h"
#include "common/file_descriptor.h"
#include "common/file_read_ahead.h"
#include "common/full_io.h"
#include "job/job_options.h"
#include "packing/chunked_deflate.h"
#include "packing/encrypted_zip_stream.h"
#include "packing/soft_compression.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_parts.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reelkeep {
namespace {

constexpr int kChunksPerPump = 100;

void ShowProcessing(Host& host, const std::string& path, std::uint64_t size) {
    host.SetText(Shown::StatusLine, "Processing :  " + path + KBytesText(size));
}

// The file as it stood: a change of size or modification time means what was read is
// neither the old nor the new file for sure.
bool SameFileState(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

double FileDateOf(Clock& clock, const struct stat& st) {
    using namespace std::chrono;
    // A date beyond what the clock counts is taken as its last one.
    const std::time_t second = std::clamp(st.st_mtim.tv_sec, kFirstFileSecond, kLastFileSecond);
    const auto when = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(second) + nanoseconds(st.st_mtim.tv_nsec)));
    const double date = DateTimeFromUnix(when);
    return date > 0.0 ? date : clock.Now();
}

std::string FailureText(int error) {
    return error == kNotRegular ? "Not a regular file." : SystemErrorText(error);
}

// Opens the file when its turn comes; the open must find the file the walk found. Gives -1
// with errno set.
int OpenFoundFile(const FileEntry& entry, struct stat& st) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = entry.directory ? ::openat(entry.directory->get(), entry.name.c_str(), kFlags)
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
    bool shrank = false;     // padded with zeros up to the header's size
    bool grew = false;       // cut at the header's size
    bool changed = false;    // size or modification time differ from when it was opened
    bool cancelled = false;  // a cancel stopped it before its end
    std::uint32_t zeros = 0; // bytes made up with zeros where the data ended early or failed
    std::uint32_t crc = 0;   // of the bytes that went to the stream
};

// Gives the next piece of a record's data: its length, fewer bytes than asked where the data
// ended early, -1 with errno set where reading failed; `at` points to it until the next call.
using PieceSource = std::function<ssize_t(const std::uint8_t*& at, std::size_t want)>;

// Sends exactly `size` bytes from `source` to the stream, in pieces of the framing rule, and
// takes their checksum on the way when asked. Data that ends early or fails is made up with
// zeros. A file of gigabytes takes minutes on a slow drive: a cancel stops it when
// `stopOnCancel` allows, leaving the record unfinished.
CopyResult SendData(TapeStream& stream, TapeHandle& handle, const PieceSource& source,
                    std::uint32_t size, bool checksum, const std::function<bool()>& stopOnCancel) {
    CopyResult result;
    static const std::array<std::uint8_t, kTapeBlockSize> zeros{};
    const std::uint32_t pieces = PieceCount(size);
    for (std::uint32_t i = 1; i <= pieces && !stream.tape.WriteFailed; ++i) {
        const std::uint32_t want = PieceSize(size, i);
        std::size_t got = 0;
        const std::uint8_t* read = nullptr;
        if (!result.readFailed && !result.shrank) {
            const ssize_t n = source(read, want);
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
        if (got > 0) {
            WriteBlockStream(stream, handle, read, static_cast<std::uint32_t>(got));
            if (checksum) result.crc = Crc32c(result.crc, read, got);
        }
        if (got < want) {
            result.zeros += want - static_cast<std::uint32_t>(got);
            WriteBlockStream(stream, handle, zeros.data(), want - static_cast<std::uint32_t>(got));
            if (checksum) result.crc = Crc32c(result.crc, zeros.data(), want - got);
        }
        if (i % kChunksPerPump == 0) {
            stream.KeepResponsive(1);
            if (i < pieces && stream.Cancelled() && stopOnCancel()) {
                result.cancelled = true;
                return result;
            }
        }
    }
    return result;
}

// Whether the file at `fd`, `size` bytes of which were sent, changed since it was `opened` or
// grew past them.
void JudgeChangeSinceOpened(CopyResult& result, int fd, const struct stat& opened,
                            std::uint64_t size) {
    struct stat after {};
    if (!result.readFailed && ::fstat(fd, &after) == 0) {
        result.grew = !result.shrank && static_cast<std::uint64_t>(after.st_size) > size;
        result.changed = result.shrank || !SameFileState(opened, after);
    }
}

// Sends exactly `size` bytes from `fd` (a file read ahead on a thread of its own, a disk by
// the kernel) to the stream. `opened` is the file as it stood when it was opened: a change
// since shows in the result. Without it (a disk) only data that ends early counts as a change.
CopyResult CopyData(TapeStream& stream, TapeHandle& handle, int fd, std::uint32_t size,
                    const struct stat* opened, bool checksum,
                    const std::function<bool()>& stopOnCancel) {
    // The reader takes the checksum of what it reads (on its own thread, for a file).
    FileReadAhead file(fd, size, kTapeBlockSize, {}, checksum,
                       opened == nullptr ? FileReadAhead::AheadBy::Kernel
                                         : FileReadAhead::AheadBy::Thread);
    CopyResult result = SendData(
        stream, handle,
        [&file](const std::uint8_t*& at, std::size_t) { return file.NextPiece(at); }, size, false,
        stopOnCancel);
    if (result.cancelled) return result;
    if (checksum) {
        static const std::array<std::uint8_t, kTapeBlockSize> zeros{};
        result.crc = file.GivenCrc();
        for (std::uint32_t left = result.zeros; left > 0;) {
            const std::uint32_t n = std::min<std::uint32_t>(left, kTapeBlockSize);
            result.crc = Crc32c(result.crc, zeros.data(), n);
            left -= n;
        }
    }
    if (opened == nullptr)
        result.changed = result.shrank;
    else
        JudgeChangeSinceOpened(result, fd, *opened, size);
    return result;
}

// Each slab read is handed to the authenticating thread: slabs of 1 MiB make a quarter of the
// hand-offs of the default ones.
constexpr std::size_t kSealedPiecesPerSlab = 32;

// Sends the encrypted zip of the stretch `zip` holds, its bytes read ahead from `fd` and sealed
// on the reader's thread, while the run thread writes what is sealed. Its size stood in the
// header before a byte was read, so what the file no longer gives (it shrank, or a read failed)
// is sealed zeros: the zip stays whole and opens. Changes show in the result as in CopyData.
CopyResult SendEncryptedZip(TapeStream& stream, TapeHandle& handle, int fd, EncryptedZipStream& zip,
                            const struct stat& opened, const std::function<bool()>& stopOnCancel) {
    CopyResult result;
    // The file's sealed bytes are checksummed by the reader, on its thread.
    const auto sendSealed = [&](const std::uint8_t* bytes, std::size_t size) {
        WriteBlockStream(stream, handle, bytes, static_cast<std::uint32_t>(size));
    };
    const auto send = [&](const std::uint8_t* bytes, std::size_t size) {
        sendSealed(bytes, size);
        result.crc = Crc32c(result.crc, bytes, size);
    };
    // A cancel is looked at after as many bytes as SendData sends between two looks.
    const auto stopped = [&](std::uint64_t sent, std::uint64_t& pumped) {
        if (sent - pumped < std::uint64_t{kChunksPerPump} * kTapeBlockSize) return false;
        pumped = sent;
        stream.KeepResponsive(1);
        return sent < zip.Length() && stream.Cancelled() && stopOnCancel();
    };
    const std::uint32_t length = zip.Length();
    send(zip.Head().data(), zip.Head().size());
    std::uint64_t sent = 0;
    std::uint64_t pumped = 0;
    {
        FileReadAhead file(
            fd, length, kTapeBlockSize,
            [&zip](std::uint8_t* bytes, std::size_t size) { zip.Seal(bytes, size); }, true,
            FileReadAhead::AheadBy::Thread, kSealedPiecesPerSlab);
        // The slabs stay until the reader has stopped and the last one sealed is authenticated.
        struct Settled {
            FileReadAhead& file;
            EncryptedZipStream& zip;
            ~Settled() {
                file.Stop();
                zip.Settle();
            }
        } settled{file, zip};
        while (sent < length && !stream.tape.WriteFailed) {
            const std::uint8_t* at = nullptr;
            const ssize_t n = file.NextPiece(at);
            if (n <= 0) {
                result.readFailed = n < 0;
                result.error = n < 0 ? errno : 0;
                result.shrank = n == 0;
                break;
            }
            sendSealed(at, static_cast<std::size_t>(n));
            sent += static_cast<std::uint64_t>(n);
            if (stopped(sent, pumped)) {
                result.cancelled = true;
                return result;
            }
        }
        result.crc = Crc32cCombine(result.crc, file.GivenCrc(), sent);
    } // the reader has stopped: the zeros are sealed behind all it sealed
    std::array<std::uint8_t, kTapeBlockSize> zeros{};
    while (sent < length && !stream.tape.WriteFailed) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, zeros.size()));
        zip.Settle(); // the zeros sealed last are no longer read
        zeros.fill(0);
        zip.Seal(zeros.data(), size);
        send(zeros.data(), size);
        sent += size;
        if (stopped(sent, pumped)) {
            result.cancelled = true;
            return result;
        }
    }
    if (stream.tape.WriteFailed) return result;
    const ByteBuffer tail = zip.Tail();
    send(tail.data(), tail.size());
    JudgeChangeSinceOpened(result, fd, opened, length);
    return result;
}

// Sends data read ahead, in pieces of the framing rule.
void WriteData(TapeStream& stream, TapeHandle& handle, const ByteBuffer& data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t pieces = PieceCount(size);
    std::size_t at = 0;
    for (std::uint32_t i = 1; i <= pieces && !stream.tape.WriteFailed; ++i) {
        const std::uint32_t piece = PieceSize(size, i);
        WriteBlockStream(stream, handle, data.data() + at, piece);
        at += piece;
        if (i % kChunksPerPump == 0) stream.KeepResponsive(1);
    }
}

// A file read ahead that changed while it was read is read once more, here, before its header
// goes to tape; the second read takes the place of the first. The first one stays (and counts
// as changed) when the file no longer opens as the same file, or no longer fits what is read
// ahead. Gives whether it read again; `st` is then the file as that read found it.
bool ReadAgain(BackupSession& session, ReadAheadJob& job, struct stat& st) {
    FilePreparation& first = job.file;
    ReadAheadJob again;
    again.file.directory = first.directory;
    again.file.name = first.name;
    again.file.path = first.path;
    again.file.pack = first.pack;
    again.file.level = first.level;
    again.file.passphrase = first.passphrase;
    FileDescriptor file;
    OpenPreparedFile(again.file, file);
    struct stat now {};
    if (again.file.openError != 0 || ::fstat(file.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
        now.st_ino != first.found.st_ino || now.st_dev != first.found.st_dev)
        return false;
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (FileIsPackable(session.Softcompression, size) != first.pack ||
        !IsReadAhead(size, first.pack))
        return false;
    again.file.found = now;
    session.ReadAhead().ReadHere(again, file);
    if (again.outOfMemory || again.file.readError != 0 || again.file.replaced) return false;
    first = std::move(again.file);
    st = now;
    return true;
}

// The line of a file whose record holds what was read while it changed.
std::string ChangedWhileSavedText(const std::string& path, bool packed, bool shrank, bool grew) {
    const char* what =
        packed   ? " changed while it was packed; the packed copy on tape holds what was read, "
                   "which may match neither version."
        : shrank ? " became shorter; its record on tape is filled up with zeros to the size it "
                   "had when it was opened."
        : grew   ? " became longer; only the size it had when it was opened is on tape."
                 : " changed while it was read; the copy on tape holds what was read, which "
                   "may match neither version.";
    return "Changed while saved: " + path + what + " It counts as not saved.";
}

constexpr const char* kBlockRefused = "The tape drive did not take a block of it; it is not in "
                                      "the catalog and the backup ends here.";

// The drive refused a block while the record of `path` was written: that record is incomplete,
// and the records whose last bytes were in the block are lost with it. The stream goes back to
// where the first of them began, they leave the catalog, and each is named as not saved.
void LoseRecordsToRefusedBlock(Program& program, TapeStream& stream, BackupSession& session,
                               TapeHandle& handle, const std::string& path,
                               std::uint32_t dataSize) {
    bool streamKept = false;
    std::vector<RecordTrail::Record> lost = session.Trail.TakeLosses(stream, handle, streamKept);
    if (!streamKept) session.StreamBegun = false;
    session.RecordsLost += static_cast<std::int64_t>(lost.size());
    lost.push_back({path, dataSize, std::nullopt, false});
    for (const RecordTrail::Record& record : lost)
        if (!record.namedNotSaved)
            Skip(program, session, record.path, record.dataSize, kBlockRefused);
    for (const RecordTrail::Record& record : lost) {
        if (!record.catalogIndex) continue;
        session.catalog.DropRecordsFrom(*record.catalogIndex);
        break;
    }
}

constexpr const char* kCancelledInFlight =
    "The backup was cancelled while this file was on its way to tape; it is not on tape.";

// The stream goes back to where the record begun last began, so what follows is written over
// it.
void DropCurrentRecord(Program& program, TapeStream& stream, BackupSession& session,
                       TapeHandle& handle, std::uint32_t dataSize) {
    if (!session.Trail.DropCurrent(stream, handle)) session.StreamBegun = false;
    program.state.TapeBytes -= static_cast<std::int64_t>(dataSize) + kFileHeaderSize;
}

// A cancel stopped the record of `path` in the middle of its data: it leaves the stream, so the
// catalog follows where it began, and the file is named as not saved.
void DropCancelledRecord(Program& program, TapeStream& stream, BackupSession& session,
                         TapeHandle& handle, const std::string& path, std::uint32_t dataSize) {
    DropCurrentRecord(program, stream, session, handle, dataSize);
    Skip(program, session, path, dataSize, kCancelledInFlight);
}

void ReportPackProblem(Program& program, const std::string& path, const std::string& text) {
    program.host.ShowMessage("Packing " + path + " failed: " + text);
}

} // namespace

void Skip(Program& program, BackupSession& session, const std::string& path, std::uint64_t size,
          const std::string& reason) {
    WriteProtocolLine(program, "Skipped: " + path + KBytesText(size));
    if (!reason.empty()) WriteProtocolLine(program, "  " + reason);
    CountSkipped(program.host, session);
    ++program.state.FilesNotSaved;
}

void Excluded(Program& program, BackupSession& session, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        ShowProcessing(program.host, path, size);
        if (!program.job.ShortProtocoll)
            WriteProtocolLine(program, "Excluded: " + path + KBytesText(size));
    }
    CountSkipped(program.host, session);
    PumpMessages(program.host, 1);
}

namespace {

// One file on its way to tape: opened (or read ahead by the pool), its data made ready (read
// whole, packed, or streamed when its record is written), then its record written and counted.
class FileStoring {
  public:
    FileStoring(Program& program, BackupSession& session, TapeHandle& handle, FileEntry& entry)
        : program_(program), stream_(program), s_(program.state), session_(session),
          handle_(handle), entry_(entry), path_(entry.path), job_(entry.job.get()),
          st_(entry.found), readAhead_(session.ReadAhead()) {
        if (session.NextRunFile && session.NextRunFile->path == path_)
            runFile_ = std::exchange(session.NextRunFile, std::nullopt);
    }

    void Store() {
        if (Open() && Prepare()) Write();
    }

  private:
    // Opens the file, or waits for the read-ahead pool to have opened it; shows it as being
    // processed. False when it is skipped.
    bool Open() {
        if (entry_.statError != 0) {
            Skip(program_, session_, path_, 0, FailureText(entry_.statError));
            return false;
        }
        if (job_ != nullptr) {
            if (readAhead_.RunsOnCaller())
                OpenPreparedFile(job_->file, opened_);
            else
                readAhead_.Await(*job_, [this] { PumpMessages(program_.host, 1); });
            const int error = job_->file.openError != 0 ? job_->file.openError
                              : job_->file.replaced     ? EAGAIN
                                                        : 0;
            if (error != 0) {
                Skip(program_, session_, path_, 0, SystemErrorText(error));
                return false;
            }
        } else if (runFile_ && runFile_->stretch) {
            source_.Reset(::fcntl(runFile_->stretch->fd, F_DUPFD_CLOEXEC, 0));
            if (source_.get() < 0 ||
                ::lseek(source_.get(), static_cast<off_t>(runFile_->stretch->offset), SEEK_SET) <
                    0) {
                session_.RunFileReadError = errno;
                return false;
            }
        } else {
            source_.Reset(OpenFoundFile(entry_, st_));
            if (source_.get() < 0) {
                Skip(program_, session_, path_, 0, SystemErrorText(errno));
                return false;
            }
        }
        size_ = static_cast<std::uint64_t>(st_.st_size);
        s_.SourceBytes += static_cast<std::int64_t>(size_);
        ShowProcessing(program_.host, path_, size_);
        CountProcessed(program_.host, program_.state);
        header_.Name = path_;
        header_.FileDate = FileDateOf(program_.clock, st_);
        PumpMessages(program_.host, 1);
        if (job_ != nullptr && readAhead_.RunsOnCaller()) readAhead_.ReadHere(*job_, opened_);
        return true;
    }

    // A file that was read (or packed) whole before its header goes to tape is read once more
    // when it changed meanwhile; what is then still changed is known before the header.
    void ReadAgainAs(const struct stat& now) {
        s_.SourceBytes += static_cast<std::int64_t>(now.st_size - st_.st_size);
        st_ = now;
        header_.FileDate = FileDateOf(program_.clock, st_);
    }

    // Makes the data ready and knows its size, whether it changed and, where it can before
    // the header, its checksum. False when the file is skipped.
    bool Prepare() {
        dataSize_ = size_;
        packed_ = FileIsPackable(session_.Softcompression, size_);
        if (job_ == nullptr && !runFile_ && size_ > session_.PartLimit(packed_)) {
            parts_ = true; // each part's data is made ready when its turn comes
            return true;
        }
        if (job_ != nullptr) {
            if (!TakeReadAhead()) return false;
        } else if (packed_) {
            if (!StreamEncrypted(0, size_) && !PackStretch(0, size_)) return false;
        } else if (runFile_) {
            dataCrc_ = runFile_->crc;
        }
        if (runFile_ && !dataCrc_ && !runFile_->stretch) {
            // The run's own file carries its checksum in its header, as nothing but the end
            // marker may follow it: streamed data whose maker gave none (a zip work file) is
            // read for it once more.
            std::uint32_t crc = 0;
            if (const int error = Crc32cOfFile(source_.get(), dataSize_, crc); error != 0) {
                Skip(program_, session_, path_, dataSize_, SystemErrorText(error));
                return false;
            }
            dataCrc_ = crc;
        }
        // The run's own file as read is not what its maker wrote.
        if (runFile_ && runFile_->crc && job_ != nullptr && !packed_ && *dataCrc_ != *runFile_->crc)
            changed_ = true;
        return true;
    }

    // The data the read-ahead pool read (or packed) whole.
    bool TakeReadAhead() {
        const int error = job_->outOfMemory     ? ENOMEM
                          : job_->file.replaced ? EAGAIN
                                                : job_->file.readError;
        if (error != 0) {
            // Nothing of it went to tape: the read failed before its record began.
            if (packed_) ReportPackProblem(program_, path_, SystemErrorText(error));
            Skip(program_, session_, path_, size_,
                 packed_ ? "The file could not be packed." : SystemErrorText(error));
            return false;
        }
        struct stat now = st_;
        if (job_->file.changed && ReadAgain(session_, *job_, now)) ReadAgainAs(now);
        dataSize_ = job_->file.data.size();
        header_.Packed = packed_;
        changed_ = job_->file.changed;
        dataCrc_ = job_->file.crc;
        return true;
    }

    // An encrypted stretch that is stored, not deflated, streams from the disk as a plain one
    // does: its zip's size is known before a byte is read, so the header goes first and the
    // zip is made on its way to tape, with no spool; its checksum goes into the next header.
    // Stored are all stretches at plain level, and at the others those the packer would store
    // from the look at their first bytes. The file's position is the stretch's first byte,
    // `offset`. False where it is packed instead.
    bool StreamEncrypted(std::uint64_t offset, std::uint64_t length) {
        if (!session_.Passphrase || runFile_) return false;
        if (session_.PackLevel(program_.job.CompressionLevel) != 0 &&
            !NotWorthDeflating(offset, length))
            return false;
        zipStream_ = std::make_unique<EncryptedZipStream>(path_, st_.st_mode, st_.st_mtime,
                                                          static_cast<std::uint32_t>(length),
                                                          *session_.Passphrase);
        dataSize_ = zipStream_->Size();
        header_.Packed = true;
        streamedZip_ = true;
        return true;
    }

    // Whether the packer would store the stretch at once, as the probe of its first bytes
    // tells; where these do not read whole the packer decides.
    bool NotWorthDeflating(std::uint64_t offset, std::uint64_t length) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, DeflateProbe::kBytes));
        std::vector<std::uint8_t> first(size);
        const ssize_t got = ::pread(source_.get(), first.data(), size, static_cast<off_t>(offset));
        return got == static_cast<ssize_t>(size) &&
               !DeflateProbe().WorthDeflating(path_, first.data(),
                                              static_cast<std::size_t>(length));
    }

    // Packs `length` bytes of the file from `offset` on, on every core, into a zip held in
    // memory and, beyond a bound, in a spool file; its size and checksum are known before the
    // header. A whole file that changed while it was packed is packed once more. Where the work
    // directory has no room for the spool, the stretch goes to tape unpacked and the protocol
    // says so. False when the file is skipped.
    bool PackStretch(std::uint64_t offset, std::uint64_t length) {
        StreamPacker& packer =
            session_.LargeFilePacker(session_.PackLevel(program_.job.CompressionLevel), s_.WorkDir);
        const auto keepGoing = [this] {
            PumpMessages(program_.host, 1);
            return runFile_.has_value() || !s_.CancelFlag;
        };
        for (int round = 1;; ++round) {
            const StreamPackOutcome outcome = packer.Pack(
                source_.get(), path_, st_.st_mode, st_.st_mtime, offset,
                static_cast<std::uint32_t>(length), keepGoing, session_.Passphrase.get());
            switch (outcome.result) {
            case StreamPackResult::Packed:
                break;
            case StreamPackResult::Cancelled:
                Skip(program_, session_, path_, 0, kCancelledInFlight);
                return false;
            case StreamPackResult::ReadFailed:
                Skip(program_, session_, path_, size_, SystemErrorText(outcome.readError));
                return false;
            case StreamPackResult::NoRoom:
            case StreamPackResult::SpoolFailed:
                // An encrypted backup never puts a file's bytes on tape in the clear.
                if (session_.Passphrase) {
                    Skip(program_, session_, path_, size_, outcome.message);
                    return false;
                }
                WriteProtocolLine(program_, outcome.message + " It goes to tape unpacked.");
                header_.Packed = false;
                return true;
            }
            struct stat after {};
            changed_ =
                outcome.shrank || ::fstat(source_.get(), &after) != 0 || !SameFileState(st_, after);
            const auto now = static_cast<std::uint64_t>(after.st_size);
            if (!changed_ || parts_ || round == 2 || now == 0 || now > session_.PartLimit(true))
                break;
            ReadAgainAs(after);
            length = now;
        }
        dataSize_ = packer.ZipSize();
        dataCrc_ = packer.ZipCrc32c();
        header_.Packed = true;
        zipFromPacker_ = &packer;
        return true;
    }

    // Writes the file's record (or its part records), then counts the file and lists it in
    // the catalog.
    void Write() {
        if (parts_) {
            WriteParts();
            return;
        }
        CopyResult copy;
        const bool whole = WriteRecord(copy);
        source_.Reset();
        if (whole && runFile_ && runFile_->stretch && (copy.readFailed || copy.shrank)) {
            // A disk stretch not read whole is not kept: the caller names the error.
            session_.RunFileReadError = copy.readFailed ? copy.error : EIO;
            DropCurrentRecord(program_, stream_, session_, handle_, header_.DataSize);
            return;
        }
        if (whole) Account(copy);
    }

    // Writes the header and the data of one record. False when the record is not in the
    // stream after all: a block the drive refused or a cancel took it, and the protocol says so.
    bool WriteRecord(CopyResult& copy) {
        header_.DataSize = static_cast<std::uint32_t>(dataSize_);
        if (!runFile_) header_.Flags |= kHeaderCatalogCrc;
        if (dataCrc_) {
            header_.Flags |= kHeaderDataCrc;
            header_.DataCrc = *dataCrc_;
        }
        if (changed_) header_.Flags |= kHeaderChanged;
        session_.Trail.Begin(stream_, header_);
        WriteFileHeader(stream_, handle_, header_);

        copy = WriteDataOfRecord();
        if (program_.tape.WriteFailed) {
            LoseRecordsToRefusedBlock(program_, stream_, session_, handle_, path_,
                                      header_.DataSize);
            return false;
        }
        if (copy.cancelled) {
            DropCancelledRecord(program_, stream_, session_, handle_, path_, header_.DataSize);
            return false;
        }
        changed_ = changed_ || copy.changed;
        return true;
    }

    // A file larger than one record holds goes to tape as consecutive part records, one
    // stretch of the file each, framed, checked and listed in the catalog like records of
    // files of their own; the file is counted once. A part that cannot be made whole ends the
    // file: it is not saved, and none of its parts stays in the catalog.
    void WriteParts() {
        const std::uint64_t limit = session_.PartLimit(packed_);
        const auto count = static_cast<std::uint32_t>((size_ + limit - 1) / limit);
        const std::uint64_t firstIndex = session_.catalog.RecordCount();
        const double fileDate = header_.FileDate;
        for (std::uint32_t number = 1; number <= count; ++number) {
            const std::uint64_t offset = std::uint64_t{number - 1} * limit;
            header_ = TFileHeader{};
            header_.Name = PartRecordName(path_, number, count);
            header_.FileDate = fileDate;
            header_.Flags = kHeaderPart;
            dataSize_ = std::min(limit, size_ - offset);
            dataCrc_.reset();
            CopyResult copy;
            if (!PreparePart(offset) || !WriteRecord(copy)) {
                session_.catalog.DropRecordsFrom(firstIndex);
                return;
            }
            if (copy.readFailed) {
                session_.Trail.Complete(stream_, {path_, header_.DataSize, std::nullopt, true},
                                        copy.crc, false);
                session_.catalog.DropRecordsFrom(firstIndex);
                Skip(program_, session_, path_, size_,
                     SystemErrorText(copy.error) + "; " + PartText(number, count) +
                         " on tape is filled up with zeros, and no part is in the catalog.");
                return;
            }
            if (!ListRecord(copy)) {
                session_.catalog.DropRecordsFrom(firstIndex);
                return;
            }
            partChanged_ = partChanged_ || copy.changed;
            shrank_ = shrank_ || copy.shrank;
            grew_ = copy.grew;
            changed_ = false;
        }
        changed_ = partChanged_;
        AccountFile(size_);
    }

    static std::string PartText(std::uint32_t number, std::uint32_t count) {
        return "part " + std::to_string(number) + " of " + std::to_string(count);
    }

    // The data of one part: the file's stretch from `offset`, packed before its header or read
    // when its record is written.
    bool PreparePart(std::uint64_t offset) {
        zipFromPacker_ = nullptr;
        if (::lseek(source_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            Skip(program_, session_, path_, size_, SystemErrorText(errno));
            return false;
        }
        return !packed_ || StreamEncrypted(offset, dataSize_) || PackStretch(offset, dataSize_);
    }

    CopyResult WriteDataOfRecord() {
        CopyResult copy;
        if (job_ != nullptr) {
            WriteData(stream_, handle_, job_->file.data);
            copy.crc = *dataCrc_;
            copy.shrank = !packed_ && job_->file.shrank;
            copy.grew = !packed_ && job_->file.grew;
            entry_.job.reset(); // its memory goes back before the next file is read
            return copy;
        }
        // A checksum the header carries already is not taken again on the way.
        // The run's own files (the catalog) are written whole, also after a cancel.
        const auto stopOnCancel = [this] {
            return !runFile_ && session_.Trail.CurrentOnThisTape(stream_);
        };
        if (zipStream_) {
            copy =
                SendEncryptedZip(stream_, handle_, source_.get(), *zipStream_, st_, stopOnCancel);
            zipStream_.reset();
            return copy;
        }
        if (zipFromPacker_ != nullptr) {
            copy = SendData(
                stream_, handle_,
                [this](const std::uint8_t*& at, std::size_t want) {
                    at = piece_.data();
                    return zipFromPacker_->ReadZip(piece_.data(), want);
                },
                header_.DataSize, false, stopOnCancel);
            zipFromPacker_->Discard();
            zipFromPacker_ = nullptr;
        } else {
            copy =
                CopyData(stream_, handle_, source_.get(), header_.DataSize,
                         runFile_ && runFile_->stretch ? nullptr : &st_, !dataCrc_, stopOnCancel);
        }
        if (dataCrc_) copy.crc = *dataCrc_;
        return copy;
    }

    // The written record: counted as saved, or as not saved when its data could not be read
    // whole or changed on the way, and listed in the catalog.
    void Account(const CopyResult& copy) {
        if (copy.readFailed) {
            session_.Trail.Complete(stream_, {path_, header_.DataSize, std::nullopt, true},
                                    copy.crc, false);
            Skip(program_, session_, path_, dataSize_,
                 SystemErrorText(copy.error) +
                     "; its record on tape is filled up with zeros and is not in the catalog.");
            return;
        }
        shrank_ = copy.shrank;
        grew_ = copy.grew;
        AccountFile(dataSize_);
        ListRecord(copy);
    }

    // The file's protocol lines and counts once its data is on tape.
    void AccountFile(std::uint64_t lineSize) {
        if (changed_) {
            // Its record stays on tape as written, flagged, and counts as not saved.
            WriteProtocolLine(
                program_,
                ChangedWhileSavedText(path_, header_.Packed && !streamedZip_, shrank_, grew_));
            ++s_.FilesNotSaved;
        }
        if (!program_.job.ShortProtocoll) WriteProtocolLine(program_, path_ + KBytesText(lineSize));
        ShowTransferDisplays(program_, session_);
    }

    // Lists the record just written in the catalog and completes it in the trail. False when
    // the catalog could not take it: the file is then named as not saved.
    bool ListRecord(const CopyResult& copy) {
        RecordTrail::Record record{path_, header_.DataSize, std::nullopt, changed_};
        bool listed = true;
        try {
            if (!runFile_) {
                record.catalogIndex = session_.catalog.RecordCount();
                session_.catalog.WriteCatalogRecord(header_, changed_ ? ~copy.crc : copy.crc);
            }
        } catch (const RunError& error) {
            record.catalogIndex.reset();
            record.namedNotSaved = true;
            listed = false;
            Skip(program_, session_, path_, dataSize_, error.what());
        }
        session_.Trail.Complete(stream_, std::move(record), copy.crc, !changed_);
        return listed;
    }

    Program& program_;
    ProgramStream stream_;
    ProgramState& s_;
    BackupSession& session_;
    TapeHandle& handle_;
    FileEntry& entry_;
    const std::string& path_;
    std::optional<BackupSession::RunFile> runFile_;
    ReadAheadJob* job_;
    struct stat st_;
    FileDescriptor source_;
    FileDescriptor opened_; // without threads: opened now, read after the processing line
    ReadAheadPool& readAhead_;
    StreamPacker* zipFromPacker_ = nullptr;         // holds the record's zip, when it does
    std::unique_ptr<EncryptedZipStream> zipStream_; // makes it on the way, when it does
    bool streamedZip_ = false; // the zip was made on the way: changes show as in a plain record
    std::array<std::uint8_t, kTapeBlockSize> piece_{};
    TFileHeader header_;
    std::uint64_t size_ = 0;
    std::uint64_t dataSize_ = 0;
    bool packed_ = false;
    bool changed_ = false;
    bool shrank_ = false;
    bool grew_ = false;
    bool parts_ = false;                   // stored as part records
    bool partChanged_ = false;             // a part changed while it was saved
    std::optional<std::uint32_t> dataCrc_; // known before the header
};

} // namespace

void StoreFile(Program& program, BackupSession& session, TapeHandle& handle, FileEntry& entry) {
    FileStoring(program, session, handle, entry).Store();
}

} // namespace reelkeep
