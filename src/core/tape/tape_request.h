#pragma once

#include "shell/program.h"
#include "tape/tape_state.h"

#include <functional>
#include <string>

namespace reelkeep {

// Asks the operator for a tape. False when the operator cancelled (the host answered Cancel,
// or a cancel came in while the question was open): CancelFlag is then set and the protocol
// says which request was cancelled, so the run ends with its closing steps.
bool AskForTape(Program& program, const std::string& text);

// How many looks at the inserted tape a request makes before it gives up (0: no limit). An
// unattended run: one full round of the magazine, or a single look without one (nobody will
// bring the tape). With an operator: as many as the operator wants, or one round of the
// magazine when `roundWhenAttended` (a tape that only the magazine can hold).
int TapeRequestLimit(ProgramState& state, TapeState& tape, bool roundWhenAttended = false);

// What one step of a tape request found.
enum class TapeStep {
    Done,  // the loader brought a cartridge to look at; the inserted tape is the wanted one
    Again, // the loader had none; the inserted tape is not the wanted one
    Stop,  // the request ends without the tape (the step has said why)
};

// A tape a run waits for, and how to tell it has come.
struct TapeRequest {
    // The box that asks the operator for it.
    std::string prompt;
    // At the first change: lets the loader bring the tape (Again: ask the operator). None: the
    // operator is asked at once.
    std::function<TapeStep()> load;
    // After the operator answered: a step of the run's own (a magazine's overwrite rules).
    std::function<TapeStep()> afterAsking;
    // Looks at the inserted tape, once the drive's values are read again.
    std::function<TapeStep()> judge;
    // Clears the drive for the operator before asking.
    std::function<void()> clear;
    // The first ask clears the drive too (else only the later ones: the run cleared it).
    bool clearBeforeFirstAsk = true;
    // The inserted tape is looked at before the first change.
    bool lookFirst = false;
    // An operator's run gives up after a round of the magazine too (see TapeRequestLimit).
    bool roundWhenAttended = false;
};

enum class TapeRequestEnd { Arrived, Cancelled, Stopped, NotFound };

// Brings the requested tape into the drive: the loader first, then the operator, until the
// judge takes the inserted tape, a step stops the request, the operator cancels, or
// TapeRequestLimit looks found nothing (NotFound).
TapeRequestEnd RequestTape(Program& program, const TapeRequest& request);

} // namespace reelkeep
