#pragma once

#include "restore/restore_plan.h"
#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/tape_state.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// The records a restore selects, as runs the drive reaches by seeking. Refers to the records
// it was made from, which stay unchanged while it is held.
struct SeekPlan {
    RecordPlaces places;
    std::vector<RecordRun> runs;
};

// The plan from `listed` (the records of the inserted set's catalog, when the run has them),
// else from the records loaded last when their positions can be used for the inserted set;
// otherwise nothing and `reason` says why the set is read from tape 1.
std::optional<SeekPlan> PlanSeekRestore(ProgramState& state, TapeState& tape,
                                        const RecordEndList* listed,
                                        const std::function<bool(const std::string&)>& selects,
                                        std::string& reason);

// Reads the runs of the plan, asking for each tape a run starts on. `take` gets every header
// read, its data still in the stream, with the record's index in the plan; `lost` every record
// whose header lies in a damaged stretch (the reading goes on at the next record's place).
// False (with `reason`) when a position does not lead to the record the catalog names there:
// the records before it have been taken, that one not.
bool ReadRunsBySeeking(
    Program& program, const SeekPlan& plan,
    const std::function<void(TapeHandle&, const TFileHeader&, std::size_t)>& take,
    const std::function<void(std::size_t)>& lost, std::string& reason);

} // namespace reelkeep
