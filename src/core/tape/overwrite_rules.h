#pragma once

#include "shell/program.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <optional>
#include <string>

namespace reelkeep {

// What block 0 of a tape says it holds. Only a backup set is worth a question before it is
// overwritten; a blank tape, a formatted one ("Empty Tape ") and a block 0 that is no
// description hold nothing anybody can restore.
enum class TapeHolds { Nothing, FormattedTape, BackupSet };
TapeHolds WhatTapeHolds(const std::optional<TTapeDescription>& description);

// "tape 1 of the backup set \"Tape\" from <set date>" (a formatted tape has no number).
std::string BackupSetText(const TTapeDescription& description);

// The description in block 0 of the inserted tape, read without touching the caption or the
// stream; the drive is put back where it stood. Nothing when block 0 cannot be read (blank
// tape, no medium).
std::optional<TTapeDescription> PeekInsertedDescription(ProgramState& state, TapeState& tape);

// An unattended run that was told to go on (--yes, the scheduler): the magazine rules choose
// the tape to overwrite. Without an operator and without --yes nothing is overwritten.
bool RulesChooseTapes(TapeState& tape);

// The set is younger than TapeState::KeepSetsForDays: no unattended run overwrites it.
bool KeptForItsAge(TapeState& tape, Clock& clock, const TTapeDescription& description);

// "... younger than 14 days (\"Keep sets for days\")" for the messages that refuse a tape.
std::string KeepSetsText(TapeState& tape);

// Asks the operator before the inserted tape's set is destroyed, naming it; `what` is the step
// ("Overwrite it?", "Format it?"). The default answer is No. True for Yes.
bool AskToDestroySet(Host& host, const TTapeDescription& held, const std::string& what);

// Before a step that destroys the inserted tape (format, erase): true when it holds no backup
// set or the operator answered Yes to `question`. A No goes to the protocol as
// "<refusal>: tape 1 of the tape set ...".
bool ConfirmDestroyingInsertedTape(Program& program, const std::string& question,
                                   const std::string& refusal);

// Whether a writer may put a tape of the set begun at `writingSetDate` (0: a set not begun
// yet) onto the inserted tape, whose block 0 says `inserted`.
enum class TapeVerdict {
    Take,        // blank, formatted, or a set the operator or the rules give up
    AnotherTape, // a tape of the set being written, or the operator answered No: said so
    Refused      // unattended, and the set is kept for its age: `reason` says so
};
struct TapeJudgement {
    TapeVerdict verdict = TapeVerdict::Take;
    std::string reason;
};
TapeJudgement JudgeInsertedTape(Program& program, const std::optional<TTapeDescription>& inserted,
                                double writingSetDate);

// Before tape 1 of a new set is written: the inserted tape takes it unless it holds a set the
// operator keeps (No) or the rules keep (unattended: younger than KeepSetsForDays), for which
// the magazine offers another cartridge. Gives what block 0 of the chosen tape held (zeros for a
// blank one); nothing when no tape may take the set, with the error shown.
std::optional<TTapeDescription> ChooseTapeForNewSet(Program& program);

} // namespace reelkeep
