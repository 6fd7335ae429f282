/*
 * Turns a choice of catalog records into runs on the tape and reads those runs by seeking.
 * Planning gives up with a reason when the positions cannot serve the set; otherwise it pairs the
 * records' places with runs over the selected ones. Reading walks the runs by record index and
 * seeks only when the stream does not already stand at the wanted record. A header's name must
 * agree with the catalog before the caller gets its data.
 */
#include "restore/restore_seek.h"

#include "shell/busy_cursor.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/program_stream.h"
#include "tape/tape_description.h"
#include "tape/tape_device.h"
#include "tape/tape_state.h"

namespace reelkeep {

std::optional<SeekPlan> PlanSeekRestore(ProgramState& state, TapeState& tape,
                                        const RecordEndList* listed,
                                        const std::function<bool(const std::string&)>& selects,
                                        std::string& reason) {
    const RecordEndList& records = listed ? *listed : tape.LoadedRecords;
    if (!listed && tape.LoadedRecords.empty()) {
        reason = "no catalog is loaded";
        return std::nullopt;
    }
    // Positions hold only for the set they were recorded from, so the set dates must agree. A
    // passed list skips this test and the one for emptiness.
    if (!listed && tape.LoadedSetDate != TTapeDescription(state.TapeDescription).SetDate()) {
        reason = "the loaded catalog belongs to another tape set";
        return std::nullopt;
    }
    if (tape.HeaderFileTape) {
        reason = "the tape set starts with its description as a file record";
        return std::nullopt;
    }
    auto places = PlaceRecords(records);
    if (!places) {
        reason = "the catalog holds positions the tape cannot have";
        return std::nullopt;
    }
    std::vector<bool> selected(places->size());
    for (std::size_t i = 0; i < places->size(); ++i)
        selected[i] = selects(records.NameOf(i));
    std::vector<RecordRun> runs = PlanRuns(*places, selected, kSeekGapBlocks);
    return SeekPlan{std::move(*places), std::move(runs)};
}

// True means only that no position proved wrong: a tape that is not obtained, a cancel or an empty
// handle also ends the reading with true.
bool ReadRunsBySeeking(
    Program& program, const SeekPlan& plan,
    const std::function<void(TapeHandle&, const TFileHeader&, std::size_t)>& take,
    const std::function<void(std::size_t)>& lost, std::string& reason) {
    ProgramStream stream(program);
    ProgramState& state = program.state;
    const std::string misplaced = "a position of the catalog does not lead to the file it names";
    TapeHandle handle;
    std::size_t standsAt = plan.places.size(); // the record whose header the stream is at
    for (const RecordRun& run : plan.runs) {
        for (std::size_t i = run.first; i <= run.last && !state.CancelFlag; ++i) {
            // With 10 places, standsAt begins at 10, which is no index, so the first record seeks.
            // After record 4 it is 5 and record 5 is read straight on; if that header is damaged
            // it returns to 10, and record 6 seeks to its own place.
            if (standsAt != i) {
                const RecordPlace place =
                    i == run.first ? RecordPlace{run.tape, run.start, {}} : plan.places[i];
                CloseTape(program.clock, handle, 1);
                if (!EnsureTapeOfSet(program, place.tape)) {
                    CloseTape(program.clock, handle, 1);
                    return true;
                }
                program.host.SetText(Shown::StatusLine,
                                     "Move Tape to Block " +
                                         std::to_string(place.start.BlockNumber));
                PumpMessages(program.host, 1);
                TapeCode failure = kTapeOk;
                handle = BeginReadAtPosition(stream, place.start, &failure);
                if (!handle || state.CancelFlag) break;
                if (failure != kTapeOk) {
                    CloseTape(program.clock, handle, 1);
                    reason = misplaced;
                    return false;
                }
            }
            TFileHeader header;
            const HeaderRead read = ReadNextHeader(stream, handle, header);
            if (state.CancelFlag) break;
            if (read == HeaderRead::Damaged) {
                // The catalog says where the next record begins: the damage costs this one.
                lost(i);
                standsAt = plan.places.size();
                continue;
            }
            if (read != HeaderRead::Record ||
                plan.places.records().CompareName(i, header.Name) != 0) {
                CloseTape(program.clock, handle, 1);
                reason = misplaced;
                return false;
            }
            take(handle, header, i);
            standsAt = i + 1;
        }
        // The inner breaks leave only one run; this test ends the remaining ones too.
        if (state.CancelFlag || !handle) break;
    }
    CloseTape(program.clock, handle, 1);
    return true;
}

} // namespace reelkeep
