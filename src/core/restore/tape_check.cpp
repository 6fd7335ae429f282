/*
 * Runs the tape check in two layers. CheckTapeSet prepares the run, hands the open tape to a
 * SetCheck and turns its counters into the closing summary. SetCheck takes one header after
 * another and has Check read and judge the data behind it. Two kinds of verdict can come late: a
 * record whose checksum stands in the next header is kept in waiting_, and a damaged stretch is
 * kept in loss_ until it can be bounded. A cancel travels through state.CancelFlag, so the flag is
 * tested again after the steps that read tape.
 */
#include "restore/tape_check.h"
#include "restore/set_unlock.h"

#include "common/byte_units.h"
#include "common/date_time.h"
#include "packing/memory_unpacker.h"
#include "packing/soft_compression.h"
#include "restore/catalog_listing.h"
#include "restore/catalog_loading.h"
#include "restore/damaged_stretch.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "shell/work_dir.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <optional>
#include <sys/stat.h>

namespace reelkeep {
namespace {

// One pass over the records of the set, judging each.
class SetCheck {
  public:
    // CheckTapeSet passes null for an empty catalog too, so a listing here has entries to look up.
    SetCheck(Program& program, CheckOutcome& outcome, const RecordEndList* catalog)
        : program_(program), stream_(program), outcome_(outcome),
          listing_(catalog ? std::optional<CatalogListing>(*catalog) : std::nullopt) {}

    void Run(TapeHandle& handle) {
        ProgramState& state = program_.state;
        HeaderRead read = HeaderRead::End;
        bool searching = false;
        do {
            TFileHeader header;
            // Behind a damaged header the place of the next one is not known, so it is searched
            // for instead of read in sequence.
            read = searching ? FindNextHeader(stream_, handle, header)
                             : ReadNextHeader(stream_, handle, header);
            // Only the first damaged read opens a stretch; further ones during the search belong
            // to the same stretch.
            if (read == HeaderRead::Damaged && !searching) BeginLoss();
            searching = read == HeaderRead::Damaged;
            if (read == HeaderRead::Record) Check(handle, header);
            // Neither a damaged header nor the end of the set can deliver the checksum a waiting
            // record needs, so it is settled without one.
            if (read != HeaderRead::Record) JudgeWaiting(nullptr);
            program_.host.SetValue(Shown::RestoreTapeMegabytes,
                                   static_cast<double>(state.TapeBytes / kMebibyte));
            PumpMessages(program_.host, 1);
        } while ((read == HeaderRead::Record || read == HeaderRead::Damaged) && !state.CancelFlag);
        // No listed record has closed this stretch, so it ends without an upper bound.
        if (loss_ && !state.CancelFlag) EndLoss(std::nullopt);
    }

  private:
    // A record read in full whose verdict depends on the next header. One slot is enough, since
    // Check settles the old entry before it stores a new one.
    struct Waiting {
        std::string name;
        std::uint32_t crc = 0;
    };

    void Check(TapeHandle& handle, const TFileHeader& header) {
        ProgramState& state = program_.state;
        TapeState& tape = program_.tape;
        const bool packed = header.Packed;
        // Decides where the zip is put; ZipIsSound gets the same flag and must look in the same
        // place.
        const bool inMemory = packed && header.DataSize <= state.MemoryUnpackLimit;
        bool complete = false;
        if (inMemory) {
            complete = ReadRecordDataToMemory(stream_, handle, header, zip_);
        } else if (packed) {
            complete = ReadRecordData(program_, handle, header, state.ZipPath);
        } else {
            // The bytes are not kept, because an unpacked record is judged by tape.LastDataCrc
            // alone.
            complete = ReadRecordDataTo(stream_, handle, header,
                                        [](const std::uint8_t*, std::uint32_t) {});
        }
        // A cancelled read may have left partial data, which must not be reported as damage. A
        // record still waiting then stays uncounted as well.
        if (state.CancelFlag) return;
        // The record before this one may wait for the checksum this header carries of it.
        JudgeWaiting(&header);
        if (!complete) {
            // Such a record raises damaged but not records, so the summary's counters need not add
            // up to the files read.
            Report("Not readable: ", header.Name);
            return;
        }
        // The catalog is checked like any record but is no stored file.
        const bool catalog = IsCatalog(header.Name);
        if (!catalog) ++outcome_.records;
        std::optional<std::uint32_t> word;
        bool listed = true;
        if (listing_) {
            // The position is taken after the data has been read, so this lookup must stay behind
            // the read.
            const auto index = listing_->Locate(header.Name, tape.StreamPosition.FillOffset);
            listed = index.has_value();
            if (index) {
                // The entry's Reserved field is handed to JudgeRecordData as the catalog's
                // checksum for this record.
                word = listing_->records().EndOf(*index).Reserved;
                // This is the first record behind the stretch that the catalog can place, so it
                // bounds what was lost.
                if (loss_) EndLoss(*index);
                lastIndex_ = index;
            }
        }
        // A lost block settles the verdict before any checksum is compared.
        RecordState judged =
            tape.BlockLost ? RecordState::Damaged : JudgeRecordData(header, tape.LastDataCrc, word);
        // The zip is tested even when the checksums match or are absent, but not when the record
        // is already known to be damaged.
        if (judged != RecordState::Damaged && packed && !ZipIsSound(header, inMemory))
            judged = RecordState::Damaged;
        // This stands behind the zip test, so a packed record with a broken zip is reported at
        // once and does not wait.
        if (judged == RecordState::Unchecked && header.Extension == HeaderExtension::Intact &&
            !(header.Flags & kHeaderDataCrc)) {
            // Its checksum stands in the next header.
            waiting_ = Waiting{header.Name, tape.LastDataCrc};
            return;
        }
        // A catalog that gets here undamaged is left uncounted; a damaged one is still reported
        // below.
        if (catalog && judged != RecordState::Damaged) return;
        Count(judged, header.Name + UnreadableBlockText(tape.BlockLost ? tape.LastLostBlock : -1));
        if (judged == RecordState::Good && !listed && listing_ && !IsCatalog(header.Name))
            WriteProtocolLine(program_,
                              "Not in the catalog: " + header.Name + " (it was not saved whole)");
    }

    bool IsCatalog(const std::string& name) const {
        return FilePartOfName(name) == program_.state.CatalogFileName;
    }

    // Whether a packed record's zip holds its one file with a matching CRC-32.
    bool ZipIsSound(const TFileHeader& header, bool inMemory) {
        ProgramState& state = program_.state;
        if (inMemory)
            return unpacker_
                .Unpack(zip_.data(), zip_.size(), entry_, state.MemoryUnpackLimit,
                        state.TapePassphrase.empty() ? nullptr : &state.TapePassphrase)
                .empty();
        const std::string workCopy = WorkCopyPathOf(state, header.Name);
        // A file left under this name would pass the test below even if unpacking wrote nothing.
        RemoveWorkFile(workCopy);
        UnpackWorkFile(program_, workCopy);
        struct stat st {};
        // Success is read from the disk: the zip counts as sound when unpacking left a regular
        // file.
        const bool sound = ::stat(workCopy.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        RemoveWorkFile(workCopy);
        RemoveWorkFile(state.ZipPath);
        return sound;
    }

    // Judges the record that waits for the next header (none at the end of the stream).
    void JudgeWaiting(const TFileHeader* next) {
        if (!waiting_) return;
        const Waiting waiting = *waiting_;
        waiting_.reset();
        // With no next header to consult, the record counts as unchecked, not as damaged.
        Count(next ? JudgeByNextHeader(*next, waiting.crc) : RecordState::Unchecked, waiting.name);
    }

    void Count(RecordState judged, const std::string& name) {
        switch (judged) {
        case RecordState::Good:
            ++outcome_.good;
            break;
        case RecordState::Unchecked:
            ++outcome_.unchecked;
            break;
        case RecordState::Damaged:
            Report("Damaged on tape: ", name);
            break;
        // Counted in damaged too, because Report raises that counter for whatever it names.
        case RecordState::Changed:
            Report("Changed while saved: ", name);
            break;
        }
    }

    void Report(const std::string& what, const std::string& name) {
        WriteProtocolLine(program_, what + name);
        ++outcome_.damaged;
    }

    // Remembers the last listed record before the damage; lastIndex_ is empty when none was read
    // yet.
    void BeginLoss() { loss_ = DamagedStretch::Begin(program_.tape, lastIndex_); }

    static std::string LossText(const DamagedStretch& loss) {
        return UnreadableBlockText(loss.block, " (a damaged header)");
    }

    // Names what a damaged stretch cost: the catalog's records up to `upTo`.
    void EndLoss(std::optional<std::size_t> upTo) {
        const DamagedStretch loss = *loss_;
        loss_.reset();
        // Without a catalog the whole stretch gives one line and adds one to damaged, however many
        // files it held.
        if (!listing_) {
            Report("Not readable: the files stored in a damaged stretch", LossText(loss));
            return;
        }
        // Each lost file is reported by itself, so three lost names add three to damaged.
        loss.ForEachLost(listing_->records(), upTo, [&](const std::string& name) {
            Report("Not readable: ", name + LossText(loss));
        });
    }

    Program& program_;
    ProgramStream stream_;
    CheckOutcome& outcome_;
    std::optional<CatalogListing> listing_;
    std::optional<Waiting> waiting_;
    std::optional<std::size_t> lastIndex_;
    std::optional<DamagedStretch> loss_;
    MemoryUnpacker unpacker_;
    ByteBuffer zip_;
    UnpackedEntry entry_;
};

} // namespace

CheckOutcome CheckTapeSet(Program& program) {
    ProgramStream stream(program);
    ProgramState& state = program.state;
    CheckOutcome outcome;
    WorkDirScope workFiles(program.host, program.state, "Check Tape");
    if (!workFiles) {
        outcome.incomplete = true;
        return outcome;
    }
    const double start = program.clock.Now();
    // Cleared before the first step that tests it, or a cancel left from an earlier run would stop
    // this one.
    state.CancelFlag = false;
    program.host.ShowPage(Shown::ProtocolPage);
    BusyStateScope busy(program.host);
    ReadPastDamageScope pastDamage(program.tape);
    const Cursor cursor = BeginBusyCursor(program.host);
    try {
        WriteFramedLine(program, "Check startet at: " + FormatDateTime(start));
        SetTapeBlockSize(program);
        state.TapeBytes = 0;
        LoadTapeDescription(program);
        // The catalog is taken from the tape now in the drive, before EnsureFirstTapeOfSet can ask
        // for another.
        const auto catalog = UnlockTapeSet(program) ? SpoolCatalogOfInsertedTape(program) : nullptr;
        const RecordEndList* listed = catalog && !catalog->empty() ? catalog.get() : nullptr;
        if (!listed && !state.CancelFlag)
            WriteProtocolLine(program, "No catalog was read from this tape; files in a damaged "
                                       "stretch cannot be named.");
        // Starts the count again, so that what was read for the catalog is not part of the
        // summary's tape data.
        state.TapeBytes = 0;
        TapeHandle handle;
        // Each step runs only if the one before it succeeded; otherwise the handle stays empty and
        // the run ends as incomplete.
        if (!state.CancelFlag && EnsureFirstTapeOfSet(program) && RewindTape(program)) {
            PumpMessages(program.host, 1);
            handle = BeginReadFromStart(stream);
        }
        if (handle) {
            SetCheck(program, outcome, listed).Run(handle);
            CloseTape(program.clock, handle, 1);
        } else {
            outcome.incomplete = true;
        }
        // Run returns nothing, so a cancel during it shows only in the flag.
        if (state.CancelFlag) outcome.incomplete = true;
        // Check can leave a zip behind, for example when a packed record is judged damaged before
        // its zip is tested.
        RemoveWorkFile(state.ZipPath);

        const std::string finished =
            std::string(outcome.incomplete ? "Check cancelled at: " : "Check finished at: ") +
            FormatDateTime(program.clock.Now()) +
            "  Elapsed Time: " + ElapsedText(program.clock, start);
        program.host.SetText(Shown::StatusLine, finished);
        for (const std::string& line :
             {std::string(), std::to_string(state.TapeBytes / kMebibyte) + " MB Tape Data",
              std::to_string(outcome.records) + " Files read",
              std::to_string(outcome.good) + " Files with matching checksums",
              std::to_string(outcome.unchecked) + " Files without checksums",
              std::to_string(outcome.damaged) + " Files damaged or unreadable", std::string(),
              finished, std::string()})
            WriteProtocolLine(program, line);
    } catch (...) {
        // No scope object restores the cursor, so this path and the normal one must each do it.
        EndBusyCursor(program.host, cursor);
        throw;
    }
    EndBusyCursor(program.host, cursor);
    busy.Leave();
    return outcome;
}

} // namespace reelkeep
