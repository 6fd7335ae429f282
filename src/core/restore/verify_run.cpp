#include "restore/verify_run.h"
#include "restore/set_unlock.h"

#include "common/byte_units.h"
#include "common/date_time.h"
#include "common/full_io.h"
#include "common/ordered_work_queue.h"
#include "common/text.h"
#include "job/job_options.h"
#include "restore/catalog_loading.h"
#include "restore/damaged_stretch.h"
#include "restore/data_comparison.h"
#include "restore/record_reader.h"
#include "restore/restore_target.h"
#include "restore/run_frame.h"
#include "restore/stored_path.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_parts.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reelkeep {
namespace {

// Where a stored file is compared: its own place on this system, or with `against` where a
// restore to that directory puts it. Nothing for a name that has no such place.
std::optional<std::string> ComparedPathOf(const std::string& against, const std::string& name) {
    if (against.empty()) return DiskPathOf(name);
    const auto target = TargetOf(against, name);
    if (!target) return std::nullopt;
    return target->path;
}

// A line framed by empty lines, first in the report, then in the protocol.
void ReportError(Program& program, const std::string& line) {
    for (const std::string& l : {std::string(), EscapeControls(line), std::string()})
        program.host.AppendLine(Shown::VerifyReport, l);
    for (const std::string& l : {std::string(), line, std::string()})
        WriteProtocolLine(program, l);
}

// Reports a comparison that found a fault; `workPath` names where the stored data was (or
// would have been) put, as the size line has always shown it.
void ReportComparison(Program& program, std::int64_t diskKilobytes, DataComparison::Verdict verdict,
                      const std::string& diskPath, const std::string& workPath,
                      std::int64_t storedBytes) {
    switch (verdict) {
    case DataComparison::Verdict::Same:
        return;
    case DataComparison::Verdict::Missing:
        ReportError(program, "Error in File " + diskPath + " or File not exists !");
        return;
    case DataComparison::Verdict::SizeDiffers:
        ReportError(program, "Error with filesize " + diskPath + " <" +
                                 std::to_string(diskKilobytes) + "> / " + workPath + " <" +
                                 std::to_string(storedBytes / 1024) + ">");
        return;
    case DataComparison::Verdict::Differs:
        ReportError(program, "Error in File:  " + diskPath);
        return;
    }
}

// Plain stored files up to this size are compared by the comparison queue's thread; at most
// kQueuedFiles of them wait to be compared or reported.
constexpr std::uint32_t kQueuedBytes = 65536;
constexpr std::size_t kQueuedFiles = 128;

// Compares stored data, from a work copy or from memory, with the file on disk, and reports a
// fault it finds. Keeps the directory of the file it compared last (when given one) and the
// block it reads work copies in.
class StoredDataComparer {
  public:
    StoredDataComparer(Program& program, ComparedDirectory* directory)
        : program_(program), directory_(directory) {}

    // Compares the work copy at `workPath`; `cut` is set when a cancel stopped the comparison.
    bool CompareWorkCopy(const std::string& diskPath, const std::string& workPath, bool* cut) {
        if (cut) *cut = false;
        PumpMessages(program_.host, 1);
        struct stat workStat {};
        const int work = ::open(workPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (work < 0 || ::fstat(work, &workStat) != 0 || !S_ISREG(workStat.st_mode)) {
            if (work >= 0) ::close(work);
            ReportError(program_, "Error in File " + diskPath + " or File not exists !");
            return false;
        }
        const bool same = Compare(
            diskPath, workPath, workStat.st_size,
            [this, work](const std::uint8_t*& piece) {
                ssize_t n;
                do {
                    n = ::read(work, piece_.data(), piece_.size());
                } while (n < 0 && errno == EINTR);
                piece = piece_.data();
                return n;
            },
            cut);
        ::close(work);
        return same;
    }

    // Compares a file unpacked in memory as its work copy would be compared (`workPath` names
    // where that would have been).
    bool CompareUnpacked(const std::string& diskPath, const std::string& workPath,
                         const ByteBuffer& data, bool* cut) {
        if (cut) *cut = false;
        PumpMessages(program_.host, 1);
        std::size_t offset = 0;
        return Compare(
            diskPath, workPath, static_cast<std::int64_t>(data.size()),
            [&](const std::uint8_t*& piece) {
                const std::size_t n = std::min(piece_.size(), data.size() - offset);
                piece = data.data() + offset;
                offset += n;
                return static_cast<ssize_t>(n);
            },
            cut);
    }

  private:
    // Compares stored data of `size` bytes, handed out piece by piece by `next` (the piece's
    // length; 0 at its end, below 0 when reading failed), with the file on disk.
    bool Compare(const std::string& diskPath, const std::string& workPath, std::int64_t size,
                 const std::function<ssize_t(const std::uint8_t*&)>& next, bool* cut) {
        DataComparison comparison(diskPath, size, directory_);
        bool readFailed = false;
        for (std::int64_t piece = 1; comparison.Comparing(); ++piece) {
            if (program_.state.CancelFlag) {
                if (cut) *cut = true;
                return false;
            }
            const std::uint8_t* data = nullptr;
            const ssize_t n = next(data);
            if (n <= 0) {
                readFailed = n < 0;
                break;
            }
            comparison.Take(data, static_cast<std::uint32_t>(n));
            if (piece % 32 == 0) PumpMessages(program_.host, 1);
        }
        const auto verdict = readFailed ? DataComparison::Verdict::Missing : comparison.Finish();
        ReportComparison(program_, comparison.DiskKilobytes(), verdict, diskPath, workPath, size);
        PumpMessages(program_.host, 1);
        return verdict == DataComparison::Verdict::Same;
    }

    Program& program_;
    ComparedDirectory* directory_;
    std::array<std::uint8_t, 32768> piece_{};
};

// One verify run over the records of the set, from the stream's start to its end marker: every
// stored file is compared with the file on disk. A plain file is compared straight from tape
// (a small one by the comparison queue's threads), a packed one unpacked in memory where it
// fits, else through its work copy, like a record named like the catalog.
class VerifyPass {
  public:
    VerifyPass(Program& program, std::string against, VerifyOutcome& outcome,
               const RecordEndList* listed)
        : program_(program), stream_(program), state_(program.state), against_(std::move(against)),
          outcome_(outcome), reader_(program, listed), comparer_(program, &directory_),
          comparerDirectories_(Comparers()),
          queue_(kQueuedFiles, Comparers(), [this](FileComparison& job, unsigned t) {
              CompareFile(job, comparerDirectories_[t]);
          }) {}

    // Reads the set from the stream's start to its end marker, or to where a cancel stops it.
    void Run(TapeHandle& handle) {
        // A protocol line from elsewhere (a tape change, a tape error) comes after the reports
        // the queue holds.
        struct HeldReportsScope {
            ProgramState& state;
            ~HeldReportsScope() { state.GiveHeldReports = nullptr; }
        } held{state_};
        state_.GiveHeldReports = [this] {
            if (!reporting_) ReportQueued();
        };
        bool first = true;
        do {
            TFileHeader header;
            const HeaderRead read = reader_.Next(handle, header);
            endMarker_ = read == HeaderRead::EndMarker;
            if (read == HeaderRead::Damaged) {
                JudgeAwaiting(nullptr);
                if (reader_.StretchBegan()) ReportLostStretch();
                continue;
            }
            JudgeAwaiting(read == HeaderRead::Record ? &header : nullptr);
            if (read != HeaderRead::Record || state_.CancelFlag) {
                ShowTapeBytes();
                break;
            }
            // A tape whose block 0 holds the description as its first record.
            const bool description = first && program_.tape.HeaderFileTape &&
                                     FilePartOfName(header.Name) == state_.HeaderFileName;
            first = false;
            if (!Take(handle, header, description)) break;
        } while (!state_.CancelFlag);
        ReportQueued();
        if (joining_ && !state_.CancelFlag) GiveUpJoining();
        DropJoining();
    }

    // After the reading: the record named like the catalog was a stored file unless the end
    // marker followed it.
    void SettleSetAside() {
        if (setAside_ && !endMarker_ && !state_.CancelFlag)
            VerifyRecord(setAside_->first, reader_.PendingPath(), setAside_->second);
        reader_.DropSetAside();
    }

    // A set whose catalog lists files was not verified when no file was compared.
    bool NothingComparedOfListedSet() const {
        return compared_ == 0 && setAside_ && endMarker_ && catalogBytes_ > 0;
    }

  private:
    static unsigned Comparers() { return std::max(1u, std::thread::hardware_concurrency()); }

    // Verifies one record whose header was just read. False when a cancel stopped the reading.
    bool Take(TapeHandle& handle, const TFileHeader& header, bool description) {
        if (const auto part = PartOfRecord(header)) {
            ReportQueued();
            return VerifyPart(handle, header, *part);
        }
        if (joining_) GiveUpJoining();
        const std::string& name = header.Name;
        const std::string workCopy = WorkCopyPathOf(state_, name);
        const bool storedFile =
            !reader_.NamedLikeCatalog(name) && !WorkPathOfRecord(program_.state, header).empty();
        const bool plain = !header.Packed && storedFile;
        if (!plain) ReportQueued();
        if (description) {
            ReadRecordDataTo(stream_, handle, header, nullptr);
            ShowTapeBytes();
            return true;
        }
        if (setAside_) {
            VerifyRecord(setAside_->first, reader_.PendingPath(), setAside_->second);
            setAside_.reset();
        }
        // The work copy's way shows the tape's progress before the file is compared.
        if (!plain && !(storedFile && reader_.FitsMemory(header)))
            return VerifyThroughWorkCopy(handle, header, workCopy);
        const bool going = plain ? VerifyFromTape(handle, header, workCopy)
                                 : VerifyPackedInMemory(handle, header, workCopy);
        if (going) ShowTapeBytes();
        return going;
    }

    void ShowTapeBytes() {
        program_.host.SetValue(Shown::VerifiedMegabytes,
                               static_cast<double>(state_.TapeBytes / kMebibyte));
        PumpMessages(program_.host, 1);
    }

    // Counts one compared file, and shows a good one.
    void CountResult(const std::string& name, bool good, bool cut) {
        if (good) {
            const std::string line = name + "   OK";
            program_.host.AppendLine(Shown::VerifyReport, EscapeControls(line));
            if (!program_.job.ShortProtocoll) WriteProtocolLine(program_, line);
            ++outcome_.good;
        } else if (!cut) {
            ++outcome_.defective;
        }
    }

    void ShowCompared() { program_.host.SetValue(Shown::VerifiedFiles, ++compared_); }

    // Compares one stored file, whose data is in its work copy (or `unpacked` in memory), with
    // the file on disk.
    void VerifyRecord(const std::string& name, const std::string& workCopy, bool written,
                      const ByteBuffer* unpacked = nullptr) {
        ShowCompared();
        const auto diskPath = ComparedPathOf(against_, name);
        bool cut = false;
        bool good = false;
        if (!diskPath || !written) {
            ReportError(program_, "Error in File " + name + " or File not exists !");
        } else if (unpacked) {
            good = comparer_.CompareUnpacked(*diskPath, workCopy, *unpacked, &cut);
        } else {
            good = comparer_.CompareWorkCopy(*diskPath, workCopy, &cut);
        }
        CountResult(name, good, cut);
        if (written && !unpacked) RemoveWorkFile(workCopy);
    }

    // The queued files are compared by threads of their own; their verdicts are reported in
    // tape order, all of them before anything else is.
    void ReportOldest() {
        reporting_ = true;
        const FileComparison& job = *queue_.Ready();
        ReportComparison(program_, job.diskKilobytes, job.verdict, job.diskPath, job.workPath,
                         static_cast<std::int64_t>(job.data.size()));
        CountResult(job.name, job.verdict == DataComparison::Verdict::Same, false);
        queue_.Release();
        reporting_ = false;
    }
    void ReportCompared() {
        while (queue_.Ready())
            ReportOldest();
    }
    void ReportQueued() {
        queue_.AwaitDone(kQueuedFiles);
        ReportCompared();
    }

    // A damaged header: the records up to the next intact one are lost to the damage.
    void ReportLostStretch() {
        ReportQueued();
        const std::int64_t lost = program_.tape.BlockLost ? program_.tape.LastLostBlock : -1;
        ReportError(program_, "Damaged on tape: the files behind the last one read could not be "
                              "read" +
                                  UnreadableBlockText(lost, " (a damaged header)"));
        ++outcome_.damaged;
        ++outcome_.defective;
    }

    // Judges the record streamed to tape before `next` by the checksum `next` carries of it.
    void JudgeAwaiting(const TFileHeader* next) {
        if (!awaiting_) return;
        const auto [name, crc] = *awaiting_;
        awaiting_.reset();
        const RecordState judged = next ? JudgeByNextHeader(*next, crc) : RecordState::Unchecked;
        if (judged != RecordState::Damaged && judged != RecordState::Changed) return;
        ReportQueued();
        ReportError(program_, RefusedRecordLine(judged, name));
        ++outcome_.damaged;
    }

    // A record whose checksums say its data is not what was saved is reported as such,
    // whatever the disk holds.
    // `name` is the file's, where the record holds one of its parts.
    bool DamagedOnTape(const TFileHeader& header, const std::string* name = nullptr) {
        const RecordVerdict verdict = reader_.Judge(header, reader_.CatalogWord(header));
        if (!verdict.Refused()) return false;
        if (name == nullptr) name = &header.Name;
        ReportQueued();
        ReportError(program_, RefusedRecordLine(verdict.state, *name) +
                                  UnreadableBlockText(verdict.lostBlock));
        ++outcome_.damaged;
        CountResult(*name, false, false);
        return true;
    }

    // The zip's own checksum or form is broken: damaged like any record.
    void ReportBrokenZip(const std::string& name) {
        ReportError(program_, "Damaged on tape: " + name);
        ++outcome_.damaged;
        CountResult(name, false, false);
    }

    // Reads a small plain record's data and hands it to the queue. False when a cancel stopped
    // the reading.
    bool QueueFromTape(TapeHandle& tape, const TFileHeader& header, const std::string& diskPath,
                       const std::string& workCopy) {
        if (queue_.Full()) {
            queue_.AwaitDone(kQueuedFiles / 2);
            ReportCompared();
        }
        ShowCompared();
        FileComparison& job = queue_.Free();
        job.data.clear();
        const bool complete = ReadRecordDataTo(
            stream_, tape, header, [&job](const std::uint8_t* data, std::uint32_t size) {
                job.data.insert(job.data.end(), data, data + size);
            });
        if (state_.CancelFlag) return false;
        if (!complete) {
            ReportQueued();
            ReportError(program_, "Error in File " + header.Name + " or File not exists !");
            CountResult(header.Name, false, false);
            return true;
        }
        if (DamagedOnTape(header)) return true;
        job.name = header.Name;
        job.diskPath = diskPath;
        job.workPath = workCopy;
        queue_.HandOver();
        ReportCompared();
        return true;
    }

    // Compares a plain record's data with the file on disk as it comes from tape; data that
    // cannot match (no such file, another size) is passed over. False when a cancel stopped
    // the reading.
    bool VerifyFromTape(TapeHandle& tape, const TFileHeader& header, const std::string& workCopy) {
        const std::string& name = header.Name;
        const auto diskPath = ComparedPathOf(against_, name);
        if (diskPath && header.DataSize <= kQueuedBytes)
            return QueueFromTape(tape, header, *diskPath, workCopy);
        ReportQueued();
        ShowCompared();
        std::optional<DataComparison> comparison;
        if (diskPath) comparison.emplace(*diskPath, header.DataSize, &directory_);
        std::function<void(const std::uint8_t*, std::uint32_t)> take;
        if (comparison && comparison->Comparing())
            take = [&comparison](const std::uint8_t* data, std::uint32_t size) {
                comparison->Take(data, size);
            };
        const bool complete = ReadRecordDataTo(stream_, tape, header, take);
        if (state_.CancelFlag) return false;
        if (complete && DamagedOnTape(header)) return true;
        // Without the catalog its checksum stands in the next header.
        if (complete && take && RecordReader::ChecksumStandsBehind(header) &&
            !reader_.CatalogWord(header))
            awaiting_.emplace(name, program_.tape.LastDataCrc);
        if (!diskPath || !complete) {
            ReportError(program_, "Error in File " + name + " or File not exists !");
            CountResult(name, false, false);
            return true;
        }
        const auto verdict = comparison->Finish();
        ReportComparison(program_, comparison->DiskKilobytes(), verdict, *diskPath, workCopy,
                         header.DataSize);
        CountResult(name, verdict == DataComparison::Verdict::Same, false);
        return true;
    }

    // A packed record that fits the bound is unpacked in memory and compared from there; a zip
    // the in-memory reading refuses goes through the zip work file, so it meets the same
    // outcome as a larger one. False when a cancel stopped the reading.
    bool VerifyPackedInMemory(TapeHandle& tape, const TFileHeader& header,
                              const std::string& workCopy) {
        const bool complete = reader_.ReadZip(tape, header);
        if (state_.CancelFlag) return false;
        if (complete && DamagedOnTape(header)) return true;
        const std::string& name = header.Name;
        if (complete && reader_.UnpackZip()) {
            VerifyRecord(name, workCopy, true, &reader_.Unpacked().data);
            return true;
        }
        const bool written = complete && reader_.WriteZipWorkFile(header);
        if (written && !reader_.UnpacksToWorkCopy(workCopy)) {
            ReportQueued();
            ReportBrokenZip(name);
            return true;
        }
        VerifyRecord(name, workCopy, written);
        return true;
    }

    // One part of a file stored as part records: its stretch is read into its own work copy
    // and joined to the parts before it; the file is compared once its last part is joined.
    // A part damaged on tape or missing makes the file defective. False when a cancel stopped
    // the reading.
    bool VerifyPart(TapeHandle& tape, const TFileHeader& header, const RecordPart& part) {
        const std::string fileName(part.fileName);
        if (joining_ && (joining_->fileName != fileName || joining_->next != part.number ||
                         joining_->count != part.count))
            GiveUpJoining();
        if (!joining_ && part.number != 1) {
            ReadRecordDataTo(stream_, tape, header, nullptr);
            ShowTapeBytes();
            ReportMissingPart(fileName, 1, part.count);
            return !state_.CancelFlag;
        }
        if (part.number == 1) {
            partsLost_.clear();
            joining_ = Joining{fileName, WorkCopyPathOf(state_, fileName), 1, part.count};
            RemoveWorkFile(joining_->path);
        }
        // The part in front carries no checksum of its own where its check stands here.
        if (joining_->awaitedCrc) {
            const RecordState judged = JudgeByNextHeader(header, *joining_->awaitedCrc);
            if ((judged == RecordState::Damaged || judged == RecordState::Changed) &&
                !joining_->damaged) {
                ReportError(program_, RefusedRecordLine(judged, fileName));
                ++outcome_.damaged;
                CountResult(fileName, false, false);
                joining_->damaged = true;
            }
        }
        const std::string partCopy = WorkCopyPathOf(state_, header.Name);
        const bool written = ReadRecordIntoWorkCopy(program_, tape, header, true);
        ShowTapeBytes();
        if (state_.CancelFlag) {
            if (written) RemoveWorkFile(partCopy);
            DropJoining();
            return false;
        }
        Joining& joining = *joining_;
        ++joining.next;
        joining.awaitedCrc.reset();
        // The last part's check stands in the header of the record behind the file.
        if (written && RecordReader::ChecksumStandsBehind(header) && !reader_.CatalogWord(header)) {
            if (part.number == part.count)
                awaiting_.emplace(fileName, program_.tape.LastDataCrc);
            else
                joining.awaitedCrc = program_.tape.LastDataCrc;
        }
        // A file named as damaged once is not named again, nor compared.
        if (!written) {
            joining.written = false;
        } else if (!joining.damaged && DamagedOnTape(header, &fileName)) {
            joining.damaged = true;
        } else if (!joining.damaged && JoinFile(partCopy.c_str(), joining.path.c_str()) != 0) {
            joining.written = false;
        }
        if (written) RemoveWorkFile(partCopy);
        if (part.number == part.count) FinishJoined();
        return true;
    }

    struct Joining {
        std::string fileName;
        std::string path; // the joined work copy
        std::uint32_t next = 1;
        std::uint32_t count = 0;
        bool written = true;
        bool damaged = false;                    // a part is damaged on tape (and named so)
        std::optional<std::uint32_t> awaitedCrc; // the last part's, checked by the next header
    };

    // The last part is joined: the file is compared as a whole, unless a part was damaged.
    void FinishJoined() {
        Joining joining = std::move(*joining_);
        joining_.reset();
        if (joining.damaged) {
            RemoveWorkFile(joining.path);
            return;
        }
        if (!joining.written) RemoveWorkFile(joining.path);
        VerifyRecord(joining.fileName, joining.path, joining.written);
    }

    void GiveUpJoining() {
        ReportMissingPart(joining_->fileName, joining_->next, joining_->count);
        DropJoining();
    }

    void DropJoining() {
        if (!joining_) return;
        RemoveWorkFile(joining_->path);
        joining_.reset();
    }

    // Names a file whose parts cannot be joined, once however many of its parts are missing.
    void ReportMissingPart(const std::string& fileName, std::uint32_t number, std::uint32_t count) {
        if (fileName == partsLost_) return;
        partsLost_ = fileName;
        ReportError(program_, "Damaged on tape: " + fileName + " (part " + std::to_string(number) +
                                  " of " + std::to_string(count) + " is missing)");
        ++outcome_.damaged;
        CountResult(fileName, false, false);
    }

    // A packed record above the bound, or a record named like the catalog, goes through its
    // work copy; the latter waits aside until the next header shows whether it was the
    // catalog. False when a cancel stopped the reading.
    bool VerifyThroughWorkCopy(TapeHandle& tape, const TFileHeader& header,
                               const std::string& workCopy) {
        const std::string& name = header.Name;
        const bool written = ReadRecordIntoWorkCopy(program_, tape, header, true);
        ShowTapeBytes();
        if (state_.CancelFlag) {
            if (written) RemoveWorkFile(workCopy);
            return false;
        }
        if (reader_.NamedLikeCatalog(name)) {
            setAside_.emplace(name, written && reader_.SetAside(workCopy));
            catalogBytes_ = header.DataSize;
            return true;
        }
        if (written && DamagedOnTape(header)) {
            RemoveWorkFile(workCopy);
            return true;
        }
        struct stat st {};
        if (written && header.Packed &&
            !(::stat(workCopy.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
            ReportBrokenZip(name);
            return true;
        }
        VerifyRecord(name, workCopy, written);
        return true;
    }

    Program& program_;
    ProgramStream stream_;
    ProgramState& state_;
    const std::string against_;
    VerifyOutcome& outcome_;
    RecordReader reader_;
    ComparedDirectory directory_; // where the run compared its last file
    StoredDataComparer comparer_;
    int compared_ = 0;
    // Small plain files are compared by the queue's threads, each with its own directory.
    std::vector<ComparedDirectory> comparerDirectories_;
    OrderedWorkQueue<FileComparison> queue_;
    bool reporting_ = false; // a queued file's report, which writes protocol lines itself
    // A record streamed to tape whose checksum the next header carries.
    std::optional<std::pair<std::string, std::uint32_t>> awaiting_;
    // A record named like the catalog, set aside (and whether its work copy was), and the
    // size of its data.
    std::optional<std::pair<std::string, bool>> setAside_;
    std::int64_t catalogBytes_ = 0;
    bool endMarker_ = false;
    std::optional<Joining> joining_; // a file stored as parts, joined part by part
    std::string partsLost_;          // the file of parts named as defective last
};

// The verify run's report and protocol: its start, and its summary at the end.
void ReportVerifyStart(Program& program, double start) {
    program.host.SetLines(Shown::VerifyReport, {});
    const std::string started = "Verify startet at: " + FormatDateTime(start);
    program.host.AppendLine(Shown::VerifyReport, started);
    program.host.AppendLine(Shown::VerifyReport, "");
    WriteFramedLine(program, started);
}

void ReportVerifySummary(Program& program, const VerifyOutcome& outcome, double start) {
    const ProgramState& state = program.state;
    const std::string finished =
        std::string(state.CancelFlag ? "Verify cancelled at: " : "Verify finished at: ") +
        FormatDateTime(program.clock.Now()) +
        "  Elapsed Time: " + ElapsedText(program.clock, start);
    const std::vector<std::string> summary = {
        "",
        std::to_string(state.TapeBytes / kMebibyte) + " MB Tape Data",
        std::to_string(outcome.good + outcome.defective) + " Files checked",
        std::to_string(outcome.good) + " Files OK",
        std::to_string(outcome.defective) + " Files Defect",
        "",
        finished,
        "",
    };
    for (const auto& line : summary)
        program.host.AppendLine(Shown::VerifyReport, line);
    for (const auto& line : summary)
        WriteProtocolLine(program, line);
}

// Reads the set with `pass` from tape 1's start; the inserted tape's catalog gives the
// checksums of records whose data went to tape before they were known.
void VerifyFromFirstTape(Program& program, VerifyPass& pass) {
    ProgramStream stream(program);
    TapeHandle handle;
    if (!program.state.CancelFlag && RewindTape(program)) handle = BeginReadFromStart(stream);
    if (!handle) return;
    pass.Run(handle);
    CloseTape(program.clock, handle, 1);
    program.host.SetText(Shown::StatusLine, "Verify finished !");
}

} // namespace

bool CompareFiles(Program& program, const std::string& diskPath, const std::string& workPath,
                  bool* cut) {
    return StoredDataComparer(program, nullptr).CompareWorkCopy(diskPath, workPath, cut);
}

VerifyOutcome VerifyTape(Program& program, const std::string& against) {
    ProgramState& state = program.state;
    VerifyOutcome outcome;
    LoadTapeDescription(program);
    if (IsDiskTape(program.state)) {
        program.host.ShowMessage("Disk Data could not verifyed!");
        outcome.incomplete = true;
        return outcome;
    }
    if (!UnlockTapeSet(program)) {
        outcome.incomplete = true;
        return outcome;
    }
    WorkDirScope workFiles(program.host, program.state, "Start Verify Tape Data");
    if (!workFiles) {
        outcome.incomplete = true;
        return outcome;
    }
    // Block 1 of a later tape continues a record of the tape before it: start with tape 1.
    const bool firstTape = EnsureFirstTapeOfSet(program);

    state.CancelFlag = !firstTape;
    const Cursor cursor = BeginBusyCursor(program.host);
    program.host.ShowPage(Shown::VerifyPage);
    BusyStateScope busy(program.host);
    ReadPastDamageScope pastDamage(program.tape);
    const double start = program.clock.Now();
    try {
        ReportVerifyStart(program, start);
        SetTapeBlockSize(program);
        program.host.SetValue(Shown::VerifiedFiles, 0);
        state.TapeBytes = 0;

        const auto catalog = SpoolCatalogOfInsertedTape(program);
        const bool listed = catalog && !catalog->empty();
        // A cancelled request for tape 1 leaves the run cancelled.
        state.CancelFlag = !firstTape;
        VerifyPass pass(program, against, outcome, listed ? catalog.get() : nullptr);
        VerifyFromFirstTape(program, pass);
        pass.SettleSetAside();
        if (state.CancelFlag) outcome.incomplete = true;
        if (!outcome.incomplete && pass.NothingComparedOfListedSet()) {
            outcome.incomplete = true;
            ReportError(program, "No file of the tape set was verified, although its catalog "
                                 "lists files.");
        }
        RemoveWorkFile(state.ZipPath);
        ReportVerifySummary(program, outcome, start);
    } catch (...) {
        EndBusyCursor(program.host, cursor);
        throw;
    }
    busy.Leave();
    EndBusyCursor(program.host, cursor);
    return outcome;
}

std::optional<std::string> VerifyAgainstRefusal(const std::string& directory) {
    struct stat st {};
    if (directory.empty() || (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return std::nullopt;
    return "There is no directory " + directory + " to compare the tape's files with.";
}

VerifyOutcome RunVerifyOfSet(Program& program) {
    const std::string against = program.state.VerifyAgainst;
    if (const auto refusal = VerifyAgainstRefusal(against)) {
        program.host.ShowMessage(*refusal);
        VerifyOutcome outcome;
        outcome.incomplete = true;
        return outcome;
    }
    return VerifyTape(program, against);
}

void SetVerifyAgainst(ProgramState& state, const std::string& directory) {
    state.VerifyAgainst = directory;
}

} // namespace reelkeep
