#include "restore/verify_run.h"

#include "common/date_time.h"
#include "common/ordered_work_queue.h"
#include "common/text.h"
#include "job/job_options.h"
#include "packing/memory_unpacker.h"
#include "restore/catalog_listing.h"
#include "restore/catalog_loading.h"
#include "restore/damaged_stretch.h"
#include "restore/data_comparison.h"
#include "restore/restore_target.h"
#include "restore/run_frame.h"
#include "restore/stored_path.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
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

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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

// The block a work copy is read in, reused for every file.
std::array<std::uint8_t, 32768> workPiece;

// The directory the running verify compared its last file in.
ComparedDirectory* runDirectory = nullptr;

struct RunDirectoryScope {
    ComparedDirectory directory;
    RunDirectoryScope() { runDirectory = &directory; }
    ~RunDirectoryScope() { runDirectory = nullptr; }
};

// Compares stored data of `size` bytes, handed out piece by piece by `next` (the piece's
// length; 0 at its end, below 0 when reading failed), with the file on disk.
bool CompareStoredData(Program& program, const std::string& diskPath, const std::string& workPath,
                       std::int64_t size, const std::function<ssize_t(const std::uint8_t*&)>& next,
                       bool* cut) {
    DataComparison comparison(diskPath, size, runDirectory);
    bool readFailed = false;
    for (std::int64_t piece = 1; comparison.Comparing(); ++piece) {
        if (program.state.CancelFlag) {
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
        if (piece % 32 == 0) PumpMessages(program, 1);
    }
    const auto verdict = readFailed ? DataComparison::Verdict::Missing : comparison.Finish();
    ReportComparison(program, comparison.DiskKilobytes(), verdict, diskPath, workPath, size);
    PumpMessages(program, 1);
    return verdict == DataComparison::Verdict::Same;
}

// Compares a file unpacked in memory with the file on disk, as CompareFiles compares its
// work copy (`workPath` names where that would have been).
bool CompareUnpackedData(Program& program, const std::string& diskPath, const std::string& workPath,
                         const ByteBuffer& data, bool* cut) {
    if (cut) *cut = false;
    PumpMessages(program, 1);
    std::size_t offset = 0;
    return CompareStoredData(
        program, diskPath, workPath, static_cast<std::int64_t>(data.size()),
        [&](const std::uint8_t*& piece) {
            const std::size_t n = std::min(workPiece.size(), data.size() - offset);
            piece = data.data() + offset;
            offset += n;
            return static_cast<ssize_t>(n);
        },
        cut);
}

} // namespace

bool CompareFiles(Program& program, const std::string& diskPath, const std::string& workPath,
                  bool* cut) {
    if (cut) *cut = false;
    PumpMessages(program, 1);
    struct stat workStat {};
    const int work = ::open(workPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (work < 0 || ::fstat(work, &workStat) != 0 || !S_ISREG(workStat.st_mode)) {
        if (work >= 0) ::close(work);
        ReportError(program, "Error in File " + diskPath + " or File not exists !");
        return false;
    }
    const bool same = CompareStoredData(
        program, diskPath, workPath, workStat.st_size,
        [work](const std::uint8_t*& piece) {
            ssize_t n;
            do {
                n = ::read(work, workPiece.data(), workPiece.size());
            } while (n < 0 && errno == EINTR);
            piece = workPiece.data();
            return n;
        },
        cut);
    ::close(work);
    return same;
}

VerifyOutcome VerifyTape(Program& program, const std::string& against) {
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
    program.host.ShowPage(Shown::VerifyPage);
    BusyStateScope busy(program);
    ReadPastDamageScope pastDamage(program);
    RunDirectoryScope directories;
    const double start = program.clock.Now();
    try {
        program.host.SetLines(Shown::VerifyReport, {});
        const std::string started = "Verify startet at: " + FormatDateTime(start);
        program.host.AppendLine(Shown::VerifyReport, started);
        program.host.AppendLine(Shown::VerifyReport, "");
        WriteFramedLine(program, started);

        SetTapeBlockSize(program);
        program.host.SetValue(Shown::VerifiedFiles, 0);
        state.TapeBytes = 0;

        int compared = 0;
        // Counts one compared file, and shows a good one.
        const auto countResult = [&](const std::string& name, bool good, bool cut) {
            if (good) {
                const std::string line = name + "   OK";
                program.host.AppendLine(Shown::VerifyReport, EscapeControls(line));
                if (!program.job.ShortProtocoll) WriteProtocolLine(program, line);
                ++outcome.good;
            } else if (!cut) {
                ++outcome.defective;
            }
        };
        // Compares one stored file, whose data is in its work copy (or `unpacked` in memory),
        // with the file on disk.
        const auto verifyRecord = [&](const std::string& name, const std::string& workCopy,
                                      bool written, const ByteBuffer* unpacked = nullptr) {
            program.host.SetValue(Shown::VerifiedFiles, ++compared);
            const auto diskPath = ComparedPathOf(against, name);
            bool cut = false;
            bool good = false;
            if (!diskPath || !written) {
                ReportError(program, "Error in File " + name + " or File not exists !");
            } else if (unpacked) {
                good = CompareUnpackedData(program, *diskPath, workCopy, *unpacked, &cut);
            } else {
                good = CompareFiles(program, *diskPath, workCopy, &cut);
            }
            countResult(name, good, cut);
            if (written && !unpacked) RemoveWorkFile(workCopy);
        };
        // Small plain files are compared by threads of their own; their verdicts are
        // reported in tape order, all of them before anything else is.
        const unsigned comparers = std::max(1u, std::thread::hardware_concurrency());
        std::vector<ComparedDirectory> comparerDirectories(comparers);
        OrderedWorkQueue<FileComparison> queue(
            kQueuedFiles, comparers, [&comparerDirectories](FileComparison& job, unsigned t) {
                CompareFile(job, comparerDirectories[t]);
            });
        bool reporting = false; // a queued file's report, which writes protocol lines itself
        const auto reportOldest = [&] {
            reporting = true;
            const FileComparison& job = *queue.Ready();
            ReportComparison(program, job.diskKilobytes, job.verdict, job.diskPath, job.workPath,
                             static_cast<std::int64_t>(job.data.size()));
            countResult(job.name, job.verdict == DataComparison::Verdict::Same, false);
            queue.Release();
            reporting = false;
        };
        const auto reportCompared = [&] {
            while (queue.Ready())
                reportOldest();
        };
        const auto reportQueued = [&] {
            queue.AwaitDone(kQueuedFiles);
            reportCompared();
        };
        // A record whose checksums say its data is not what was saved is reported as such,
        // whatever the disk holds.
        // The inserted tape's catalog gives the checksums of records whose data went to tape
        // before it was known (files streamed from disk).
        const auto catalog = SpoolCatalogOfInsertedTape(program);
        std::optional<CatalogListing> listing;
        if (catalog && !catalog->empty()) listing.emplace(*catalog);
        state.CancelFlag = false;
        const auto catalogWord = [&](const TFileHeader& header) -> std::optional<std::uint32_t> {
            if (!listing || !(header.Flags & kHeaderCatalogCrc)) return std::nullopt;
            const auto index = listing->Locate(header.Name, program.tape.StreamPosition.FillOffset);
            if (!index) return std::nullopt;
            return listing->records().EndOf(*index).Reserved;
        };
        // A record streamed to tape whose checksum the next header carries.
        std::optional<std::pair<std::string, std::uint32_t>> awaiting;
        const auto judgeAwaiting = [&](const TFileHeader* next) {
            if (!awaiting) return;
            const auto [name, crc] = *awaiting;
            awaiting.reset();
            const RecordState judged =
                next ? JudgeByNextHeader(*next, crc) : RecordState::Unchecked;
            if (judged != RecordState::Damaged && judged != RecordState::Changed) return;
            reportQueued();
            ReportError(program,
                        std::string(judged == RecordState::Damaged ? "Damaged on tape: "
                                                                   : "Changed while saved: ") +
                            name);
            ++outcome.damaged;
        };
        const auto damagedOnTape = [&](const TFileHeader& header) {
            const RecordState judged =
                program.tape.BlockLost
                    ? RecordState::Damaged
                    : JudgeRecordData(header, program.tape.LastDataCrc, catalogWord(header));
            if (judged != RecordState::Damaged && judged != RecordState::Changed) return false;
            reportQueued();
            ReportError(
                program,
                std::string(judged == RecordState::Damaged ? "Damaged on tape: "
                                                           : "Changed while saved: ") +
                    header.Name +
                    UnreadableBlockText(program.tape.BlockLost ? program.tape.LastLostBlock : -1));
            ++outcome.damaged;
            countResult(header.Name, false, false);
            return true;
        };
        // A protocol line from elsewhere (a tape change, a tape error) comes after them.
        struct HeldReportsScope {
            ProgramState& state;
            ~HeldReportsScope() { state.GiveHeldReports = nullptr; }
        } held{state};
        state.GiveHeldReports = [&] {
            if (!reporting) reportQueued();
        };
        // Reads a small plain record's data and hands it to the queue. False when a cancel
        // stopped the reading.
        const auto queueFromTape = [&](TapeHandle& tape, const TFileHeader& header,
                                       const std::string& diskPath, const std::string& workCopy) {
            if (queue.Full()) {
                queue.AwaitDone(kQueuedFiles / 2);
                reportCompared();
            }
            program.host.SetValue(Shown::VerifiedFiles, ++compared);
            FileComparison& job = queue.Free();
            job.data.clear();
            const bool complete = ReadRecordDataTo(
                program, tape, header, [&job](const std::uint8_t* data, std::uint32_t size) {
                    job.data.insert(job.data.end(), data, data + size);
                });
            if (state.CancelFlag) return false;
            if (!complete) {
                reportQueued();
                ReportError(program, "Error in File " + header.Name + " or File not exists !");
                countResult(header.Name, false, false);
                return true;
            }
            if (damagedOnTape(header)) return true;
            job.name = header.Name;
            job.diskPath = diskPath;
            job.workPath = workCopy;
            queue.HandOver();
            reportCompared();
            return true;
        };
        // Compares a plain record's data with the file on disk as it comes from tape; data
        // that cannot match (no such file, another size) is passed over. False when a cancel
        // stopped the reading.
        const auto verifyFromTape = [&](TapeHandle& tape, const TFileHeader& header,
                                        const std::string& workCopy) {
            const std::string& name = header.Name;
            const auto diskPath = ComparedPathOf(against, name);
            if (diskPath && header.DataSize <= kQueuedBytes)
                return queueFromTape(tape, header, *diskPath, workCopy);
            reportQueued();
            program.host.SetValue(Shown::VerifiedFiles, ++compared);
            std::optional<DataComparison> comparison;
            if (diskPath) comparison.emplace(*diskPath, header.DataSize, runDirectory);
            std::function<void(const std::uint8_t*, std::uint32_t)> take;
            if (comparison && comparison->Comparing())
                take = [&comparison](const std::uint8_t* data, std::uint32_t size) {
                    comparison->Take(data, size);
                };
            const bool complete = ReadRecordDataTo(program, tape, header, take);
            if (state.CancelFlag) return false;
            if (complete && damagedOnTape(header)) return true;
            // Without the catalog its checksum stands in the next header.
            if (complete && take && header.Extension == HeaderExtension::Intact &&
                !(header.Flags & kHeaderDataCrc) && !catalogWord(header))
                awaiting.emplace(name, program.tape.LastDataCrc);
            if (!diskPath || !complete) {
                ReportError(program, "Error in File " + name + " or File not exists !");
                countResult(name, false, false);
                return true;
            }
            const auto verdict = comparison->Finish();
            ReportComparison(program, comparison->DiskKilobytes(), verdict, *diskPath, workCopy,
                             header.DataSize);
            countResult(name, verdict == DataComparison::Verdict::Same, false);
            return true;
        };
        // A packed record that fits the bound is unpacked in memory and compared from there;
        // a zip the in-memory reading refuses goes through the zip work file, so it meets
        // the same outcome as a larger one. False when a cancel stopped the reading.
        MemoryUnpacker unpacker;
        ByteBuffer zipData;
        UnpackedEntry entry;
        const auto verifyPackedInMemory = [&](TapeHandle& tape, const TFileHeader& header,
                                              const std::string& workCopy) {
            const bool complete = ReadRecordDataToMemory(program, tape, header, zipData);
            if (state.CancelFlag) return false;
            if (complete && damagedOnTape(header)) return true;
            const std::string& name = header.Name;
            if (!complete ||
                !unpacker.Unpack(zipData.data(), zipData.size(), entry, state.MemoryUnpackLimit)
                     .empty()) {
                const bool written =
                    complete && WriteRecordDataFile(program, header, state.ZipPath, zipData);
                if (written) UnpackWorkFile(program, workCopy);
                if (written && !IsRegularFile(workCopy)) {
                    // The zip's own checksum or form is broken: damaged like any record.
                    reportQueued();
                    ReportError(program, "Damaged on tape: " + name);
                    ++outcome.damaged;
                    countResult(name, false, false);
                    return true;
                }
                verifyRecord(name, workCopy, written);
                return true;
            }
            verifyRecord(name, workCopy, true, &entry.data);
            return true;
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
            const auto showTapeBytes = [&] {
                program.host.SetValue(Shown::VerifiedMegabytes,
                                      static_cast<double>(state.TapeBytes / kBytesPerMegabyte));
                PumpMessages(program, 1);
            };
            bool searching = false;
            do {
                TFileHeader header;
                const HeaderRead read = searching ? FindNextHeader(program, handle, header)
                                                  : ReadNextHeader(program, handle, header);
                endMarker = read == HeaderRead::EndMarker;
                if (read == HeaderRead::Damaged) {
                    judgeAwaiting(nullptr);
                    // The records up to the next intact header are lost to the damage.
                    if (!searching) {
                        reportQueued();
                        const std::int64_t lost =
                            program.tape.BlockLost ? program.tape.LastLostBlock : -1;
                        ReportError(program,
                                    "Damaged on tape: the files behind the last one read could "
                                    "not be read" +
                                        UnreadableBlockText(lost, " (a damaged header)"));
                        ++outcome.damaged;
                        ++outcome.defective;
                    }
                    searching = true;
                    continue;
                }
                searching = false;
                judgeAwaiting(read == HeaderRead::Record ? &header : nullptr);
                if (read != HeaderRead::Record || state.CancelFlag) {
                    showTapeBytes();
                    break;
                }
                const std::string& name = header.Name;
                const std::string filePart = FilePartOfName(name);
                const std::string workCopy = WorkCopyPathOf(state, name);
                // A tape whose block 0 holds the description as its first record.
                const bool description =
                    first && program.tape.HeaderFileTape && filePart == state.HeaderFileName;
                first = false;
                const bool plain = !header.Packed && filePart != state.CatalogFileName &&
                                   !WorkPathOfRecord(program, header).empty();
                if (!plain) reportQueued();
                if (description) {
                    ReadRecordDataTo(program, handle, header, nullptr);
                    showTapeBytes();
                    continue;
                }
                if (pending) {
                    verifyRecord(pending->first, pendingPath, pending->second);
                    pending.reset();
                }
                // A plain file is compared straight from tape; a packed one (and a record
                // named like the catalog) goes through its work copy.
                if (plain) {
                    if (!verifyFromTape(handle, header, workCopy)) break;
                    showTapeBytes();
                    continue;
                }
                if (header.Packed && header.DataSize <= state.MemoryUnpackLimit &&
                    filePart != state.CatalogFileName &&
                    !WorkPathOfRecord(program, header).empty()) {
                    if (!verifyPackedInMemory(handle, header, workCopy)) break;
                    showTapeBytes();
                    continue;
                }
                const bool written = ReadRecordIntoWorkCopy(program, handle, header, true);
                showTapeBytes();
                if (state.CancelFlag) {
                    if (written) RemoveWorkFile(workCopy);
                    break;
                }
                if (filePart != state.CatalogFileName) {
                    if (written && damagedOnTape(header)) {
                        RemoveWorkFile(workCopy);
                        continue;
                    }
                    if (written && header.Packed && !IsRegularFile(workCopy)) {
                        // The zip's own checksum or form is broken: damaged like any record.
                        ReportError(program, "Damaged on tape: " + name);
                        ++outcome.damaged;
                        countResult(name, false, false);
                        continue;
                    }
                    verifyRecord(name, workCopy, written);
                    continue;
                }
                const bool moved =
                    written && std::rename(workCopy.c_str(), pendingPath.c_str()) == 0;
                pending.emplace(name, moved);
                catalogBytes = header.DataSize;
            } while (!state.CancelFlag);
            reportQueued();
            CloseTape(program, handle, 1);
            program.host.SetText(Shown::StatusLine, "Verify finished !");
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
            program.host.AppendLine(Shown::VerifyReport, line);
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

void SetVerifyAgainst(Program& program, const std::string& directory) {
    program.state.VerifyAgainst = directory;
}

} // namespace reelkeep
