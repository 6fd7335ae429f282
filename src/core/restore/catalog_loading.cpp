/*
 * Loads the list of files of a tape set into the restore tree. LoadRestoreTree runs the whole
 * load: it unlocks the set, claims the work files, and fills the names either from the catalog,
 * through LoadCatalogFast, or from every record header, through LoadCatalogSequential, which also
 * steps in when the catalog cannot be read. Both ways leave the records' stream positions in the
 * tape state for a later restore. CancelFlag is shared by all steps and is looked at between them.
 * SpoolCatalogOfInsertedTape uses the same catalog reader but asks for no tape and touches no
 * tree.
 */
#include "restore/catalog_loading.h"
#include "restore/set_unlock.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "common/name_code_page.h"
#include "disk/disk_selection.h"
#include "restore/catalog_file.h"
#include "restore/damaged_stretch.h"
#include "restore/restore_plan.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace reelkeep {
namespace {

// The catalog and zip work files go at the end of every load, also one that failed.
struct WorkFileCleanup {
    Program& program;
    ~WorkFileCleanup() {
        RemoveWorkFile(program.state.CatalogPath);
        RemoveWorkFile(program.state.ZipPath);
    }
};

// The positions go with the set they were read from; a restore of another set cannot use them.
void KeepLoadedRecords(ProgramState& state, TapeState& tape, StoredRecordEnds records,
                       bool fromCatalog) {
    tape.LoadedRecords = std::move(records);
    tape.LoadedFromCatalog = fromCatalog;
    // Stamped with the set's date, by which a later user can tell whether the positions belong to
    // the set in the drive.
    tape.LoadedSetDate = TTapeDescription(state.TapeDescription).SetDate();
}

// Hands each catalog record of a plain catalog's data on as its bytes arrive from tape, so the
// catalog is never written out and read back; a record cut by a piece's end waits for the
// rest. Bytes short of a whole record at the end are no record.
class CatalogRecordReader {
  public:
    explicit CatalogRecordReader(const std::function<void(const TCatalogRecord&)>& visit)
        : visit_(visit) {}

    // Cuts pieces of any size into 272-byte records. With a piece of 300 bytes and then one of
    // 244, the first gives a record and leaves 28 bytes in cut_; the second fills the missing 244
    // and gives the next record. While cut_ holds a part, new bytes must go there first, or every
    // later record would be read out of step.
    void Take(const std::uint8_t* data, std::uint32_t size) {
        while (size > 0) {
            if (have_ == 0 && size >= kCatalogRecordSize) {
                visit_(TCatalogRecord::Load(data));
                data += kCatalogRecordSize;
                size -= kCatalogRecordSize;
                continue;
            }
            const auto part = std::min<std::size_t>(kCatalogRecordSize - have_, size);
            std::copy_n(data, part, cut_.begin() + have_);
            have_ += part;
            data += part;
            size -= static_cast<std::uint32_t>(part);
            if (have_ == kCatalogRecordSize) {
                visit_(TCatalogRecord::Load(cut_.data()));
                have_ = 0;
            }
        }
    }

  private:
    // Only a reference, so the function must outlive the reader; a temporary passed to the
    // constructor would be gone before the first Take.
    const std::function<void(const TCatalogRecord&)>& visit_;
    std::array<std::uint8_t, kCatalogRecordSize> cut_{};
    std::size_t have_ = 0;
};

// Where the stream stands, for a protocol line.
std::string WrittenPositionText(const ProgramState& state, const TapeState& tape) {
    const TTapePosition at = WrittenPosition(tape.StreamPosition, tape.BlockLimit);
    return "block " + std::to_string(at.BlockNumber) + " of tape " +
           std::to_string(TTapeDescription(state.TapeDescription).TapeNumber());
}

} // namespace

// Reads the catalog at `position` and hands each record on. For a plain catalog the records are
// visited while they come from tape, before the checksum over all of them can be judged. A false
// result can therefore follow many visits, and the caller must then throw away what it collected.
bool ForEachCatalogRecordAt(Program& program, const TTapePosition& position,
                            const std::function<void(const TCatalogRecord&)>& visitStored,
                            const std::function<void(std::size_t)>& expect) {
    ProgramState& state = program.state;
    // Names as the headers give them: UTF-8, those of tapes written on Windows decoded.
    const std::function<void(const TCatalogRecord&)> visit =
        [&visitStored, &state](const TCatalogRecord& record) {
            // Names that need no decoding go on without a copy of the record.
            if (!NameNeedsDecoding(record.Name)) return visitStored(record);
            TCatalogRecord decoded = record;
            decoded.Name = NameFromTape(record.Name, state.NameCodePage);
            visitStored(decoded);
        };
    // A position the tape cannot reach, or that leads to anything but the catalog's record,
    // is no catalog: the caller reads the set record by record instead.
    TapeCode failure = kTapeOk;
    ProgramStream stream(program);
    TapeHandle handle = BeginReadAtPosition(stream, position, &failure);
    TFileHeader header;
    // The tests run in this order because a header can be read only from an open tape that reached
    // its position. The name is checked last: a readable record of another file is no catalog
    // either.
    if (!handle || failure != kTapeOk || state.CancelFlag ||
        ReadNextHeader(stream, handle, header) != HeaderRead::Record ||
        FilePartOfName(header.Name) != state.CatalogFileName) {
        CloseTape(program.clock, handle, 1);
        return false;
    }
    // To be called only after the record's data was read to its end, since BlockLost and
    // LastDataCrc describe the data read last. Both callers test for a cancel first, so a
    // cancelled read is not reported as damage.
    const auto intact = [&program, &header] {
        const bool damaged =
            program.tape.BlockLost ||
            JudgeRecordData(header, program.tape.LastDataCrc, std::nullopt) == RecordState::Damaged;
        if (damaged) WriteProtocolLine(program, "Damaged on tape: the catalog " + header.Name);
        return !damaged;
    };
    if (!header.Packed) {
        if (expect) expect(header.DataSize / kCatalogRecordSize);
        CatalogRecordReader reader(visit);
        const bool complete = ReadRecordDataTo(
            stream, handle, header,
            [&reader](const std::uint8_t* data, std::uint32_t size) { reader.Take(data, size); });
        CloseTape(program.clock, handle, 1);
        PumpMessages(program.host, 1);
        return complete && !state.CancelFlag && intact();
    }
    // A packed catalog is unpacked through its work copy, once its bytes are known good.
    const bool written = ReadRecordIntoWorkCopy(program, handle, header, false);
    CloseTape(program.clock, handle, 1);
    PumpMessages(program.host, 1);
    if (!written || state.CancelFlag || !intact()) return false;
    const std::string workCopy = WorkCopyPathOf(state, header.Name);
    // Declared before the unpacking, so the work copy goes on every way out from here, also when
    // UnpackWorkFile or `visit` throws.
    struct Removal {
        const std::string& path;
        ~Removal() { RemoveWorkFile(path); }
    } removal{workCopy};
    UnpackWorkFile(program, workCopy);
    try {
        // The path is the same as before the unpacking: the records are now read from the unpacked
        // file that stands there.
        ForEachCatalogRecord(workCopy, visit, expect);
    } catch (const RunError& error) {
        WriteProtocolLine(program,
                          std::string("The catalog could not be unpacked: ") + error.what());
        return false;
    }
    return true;
}

// Gives null when the tape has no catalog, the run is cancelled or the catalog is damaged. Records
// spooled up to a failure go with the unique_ptr, so a caller never gets part of a catalog.
std::unique_ptr<SpooledRecordEnds> SpoolCatalogOfInsertedTape(Program& program) {
    const auto position = FindCatalogOnInsertedTape(program);
    if (!position || program.state.CancelFlag) return nullptr;
    auto records = std::make_unique<SpooledRecordEnds>(program.state.WorkDir);
    if (!ForEachCatalogRecordAt(program, *position, [&records](const TCatalogRecord& record) {
            records->push_back(record.Name, record.Position);
        }))
        return nullptr;
    return records;
}

// False means only that a catalog was found but could not be read, which sends LoadRestoreTree to
// the sequential way. A cancel, or no position from LocateCatalog, gives true, since reading the
// whole set would not be wanted then.
bool LoadCatalogFast(Program& program, CatalogNames& names) {
    ProgramState& state = program.state;
    program.host.SetText(Shown::StatusLine, "Reading Catalog");
    if (!state.CancelFlag) RewindTape(program);
    program.host.SetValue(Shown::RestoredFiles, 0);
    state.SourceBytes = 0;
    state.TapeBytes = 0;
    program.tape.StreamPosition.BlockNumber = 0;

    std::optional<TTapePosition> position;
    if (!state.CancelFlag) position = LocateCatalog(program);
    program.host.SetText(Shown::StatusLine, "Reading Catalog");
    if (state.CancelFlag || !position) return true;

    names.clear();
    // Record by record from the work file: the catalog is never held whole in memory.
    std::int64_t count = 0;
    // The positions share the names' store: each name is held once.
    StoredRecordEnds ends(names.Store());
    const bool read = ForEachCatalogRecordAt(
        program, *position,
        [&](const TCatalogRecord& record) {
            // The name is stored first, because the position refers to it by the id that Add
            // gives.
            ends.Add(names.Add(record.Name), record.Position);
            // The display is renewed and messages are handled at every hundredth record only, as
            // doing it for each would slow down a large catalog. The final count is set after the
            // loop.
            if (++count % 100 == 0) {
                program.host.SetValue(Shown::RestoredFiles, static_cast<double>(count));
                program.host.SetText(Shown::StatusLine, record.Name);
                PumpMessages(program.host, 1);
            }
        },
        [&](std::size_t expected) {
            // The record count is known from the catalog's size: room made once.
            names.Reserve(expected);
            ends.Reserve(expected);
        });
    if (!read) { // what a catalog read in part lists is no catalog
        names.clear();
        // The old list refers to names that were just cleared, so a new one is started on the
        // emptied store.
        ends = StoredRecordEnds(names.Store());
        count = 0;
    }
    program.host.SetValue(Shown::RestoredFiles, static_cast<double>(count));
    KeepLoadedRecords(program.state, program.tape, std::move(ends), true);
    return read || state.CancelFlag;
}

// Lists the set by reading every header from tape 1 on. It runs in two modes: normally the next
// header is expected right behind the last record, but after damage `searching` is set and
// FindNextHeader looks for the next intact one.
void LoadCatalogSequential(Program& program, CatalogNames& names) {
    ProgramStream stream(program);
    ProgramState& state = program.state;
    program.host.SetValue(Shown::RestoredFiles, 0);
    state.SourceBytes = 0;
    state.TapeBytes = 0;
    // Without tape 1 at its start the reading would begin in the middle of the set, so nothing is
    // listed.
    if (!EnsureFirstTapeOfSet(program) || !RewindTape(program)) return;

    names.clear();
    TapeHandle handle = BeginReadFromStart(stream);
    std::int64_t count = 0;
    StoredRecordEnds ends(names.Store());
    HeaderRead read = HeaderRead::End;
    bool searching = false;
    do {
        TFileHeader header;
        read = !handle     ? HeaderRead::End
               : searching ? FindNextHeader(stream, handle, header)
                           : ReadNextHeader(stream, handle, header);
        // Reported at the start of a damaged stretch only; further failed searches in the same
        // stretch add no line.
        if (read == HeaderRead::Damaged && !searching) {
            const DamagedStretch loss = DamagedStretch::Begin(program.tape, std::nullopt);
            WriteProtocolLine(program, "Damaged on tape: the records behind " +
                                           WrittenPositionText(program.state, program.tape) +
                                           UnreadableBlockText(loss.block, " (a damaged header)") +
                                           " are not listed up to the next intact one.");
        }
        searching = read == HeaderRead::Damaged;
        // No receiver is given: the data is read just to bring the stream behind it, where the
        // next header begins and where the position noted below must point.
        if (read == HeaderRead::Record) ReadRecordDataTo(stream, handle, header, nullptr);
        PumpMessages(program.host, 1);
        // A cancel may have come while the data was read or messages were handled; the stream need
        // not stand at the record's end then, so the record is not listed.
        if (read == HeaderRead::Record && !state.CancelFlag) {
            const std::string& name = header.Name;
            const StoredNames::Id id = names.Add(name);
            // The catalog's own record appears among the names but gets no position, in line with
            // CatalogWriter, which writes no record for the catalog file.
            if (FilePartOfName(name) != state.CatalogFileName)
                ends.Add(id, WrittenPosition(program.tape.StreamPosition, program.tape.BlockLimit));
            AppendRestoreEntry(program.host, program.state, name);
            program.host.SetValue(Shown::RestoredMegabytes,
                                  static_cast<double>(state.TapeBytes / kMebibyte));
            program.host.SetValue(Shown::RestoredFiles, static_cast<double>(++count));
            program.host.SetText(Shown::StatusLine, name);
            PumpMessages(program.host, 1);
        }
    } while ((read == HeaderRead::Record || read == HeaderRead::Damaged) && !state.CancelFlag);
    CloseTape(program.clock, handle, 1);
    // A set whose stream starts in block 0 has no positions a seek could use.
    if (!state.CancelFlag && !program.tape.HeaderFileTape)
        KeepLoadedRecords(program.state, program.tape, std::move(ends), false);
}

// Returns with `loaded` false when the set stays locked, the work files are in use, the tree
// cannot be built or no file was found. Other errors pass through after the cursor is restored.
CatalogLoad LoadRestoreTree(Program& program, bool fast) {
    ProgramState& state = program.state;
    state.CancelFlag = false;
    program.host.ShowPage(Shown::RestorePage);
    BusyStateScope busy(program.host);
    SetRestoreTree(program.host, program.state, nullptr);
    const double start = program.clock.Now();
    SetTapeBlockSize(program);
    const Cursor cursor = BeginBusyCursor(program.host);

    CatalogLoad result;
    // Cleared before the first step that can fail, so that positions of an earlier load do not
    // outlive a failed one.
    program.tape.LoadedRecords.clear();
    if (!UnlockTapeSet(program)) {
        EndBusyCursor(program.host, cursor);
        return result;
    }
    WorkDirScope workFiles(program.host, program.state,
                           fast ? "Load Catalog" : "Load Catalog sequentiell");
    if (!workFiles) {
        EndBusyCursor(program.host, cursor);
        return result;
    }
    std::shared_ptr<TreeModel> tree;
    try {
        // Lives inside the try block and so ends before workFiles does: the files are removed
        // while this run still holds the work directory.
        WorkFileCleanup cleanup{program};
        SetRestoreList(program.host, program.state, {});
        ReadPastDamageScope pastDamage(program.tape);
        // Changing `fast` lets the sequential load below run in the same pass, with the same tape
        // and work file scopes.
        if (fast && !LoadCatalogFast(program, result.names)) {
            WriteProtocolLine(program, "The catalog of this tape set could not be read; the set "
                                       "is read record by record from tape 1.");
            fast = false;
        }
        if (!fast) LoadCatalogSequential(program, result.names);

        SetRestoreList(program.host, program.state, {});
        program.host.SetText(Shown::StatusLine, "Calculating Filetree");
        // Appended backups can store the same name more than once; the tree is built from sorted
        // names without repeats.
        result.names.SortUnique();
        try {
            tree = std::make_shared<TreeModel>(BuildRestoreTree(program.host, result.names));
        } catch (const TooManyDirectories& error) {
            EndBusyCursor(program.host, cursor);
            program.host.SetText(Shown::StatusLine, "Catalog could not load!");
            program.host.MessageBox(error.what(), "Error", MessageKind::Error, Buttons::Ok);
            // Nothing is to be selected without a tree, so the names go too; the shown tree stays
            // empty as set at the start.
            result.names.clear();
            return result;
        }
    } catch (...) {
        EndBusyCursor(program.host, cursor);
        throw;
    }
    EndBusyCursor(program.host, cursor);

    if (state.CancelFlag)
        WriteProtocolLine(program,
                          "Catalog load cancelled at: " + FormatDateTime(program.clock.Now()));
    // Also reached after a cancel: the names that a sequential load had listed by then are shown
    // as a tree, though their positions were not kept.
    SetRestoreTree(program.host, program.state, tree);
    result.loaded = !tree->Empty();
    if (result.loaded) {
        program.host.SetText(Shown::StatusLine,
                             "Catalog createt in " + ElapsedText(program.clock, start));
    } else {
        program.host.SetText(Shown::StatusLine, "Catalog could not load!");
        program.host.ShowMessage("Catalog could not createt. Please try to <Load Catalog "
                                 "sequentiell> from Restore Menu !!!");
    }
    busy.Leave();
    return result;
}

// The description is read first because it decides the way: for a disk tape the disk source is
// shown and an empty result returned, without any catalog being looked for.
CatalogLoad LoadCatalogThroughEndMarker(Program& program) {
    LoadTapeDescription(program);
    if (IsDiskTape(program.state)) {
        ShowDiskRestoreSource(program.host, program.state);
        return {};
    }
    ForgetDiskRestoreTarget(program.host, program.state);
    program.host.SetText(Shown::RestoreListCaption, "Restore List");
    return LoadRestoreTree(program, true);
}

CatalogLoad LoadCatalogRecordByRecord(Program& program) {
    ForgetDiskRestoreTarget(program.host, program.state);
    return LoadRestoreTree(program, false);
}

} // namespace reelkeep
