#pragma once

#include "shell/program.h"
#include "shell/run_outcome.h"

#include <optional>
#include <string>

namespace reelkeep {

// How a verify run ended.
struct VerifyOutcome {
    int good = 0;
    int defective = 0;
    // Of the defective: records damaged on tape (or lost in an unreadable stretch) and files
    // that changed while they were saved.
    int damaged = 0;
    // The run did not get through the set: cancelled, an error box, a disk image tape.
    bool incomplete = false;

    // The run's end: damage on tape leaves the damaged files not done; a file that differs
    // from its stored data (and no damage explains) fails the verify.
    RunOutcome Summary() const {
        if (incomplete) return {RunEnd::Stopped, 0};
        if (damaged > 0) return {RunEnd::Finished, damaged};
        return {defective > 0 ? RunEnd::Failed : RunEnd::Finished, 0};
    }
};

// Compares the file on disk with its work copy: whole kilobytes first, then the contents in
// 1024-byte chunks. Writes its error lines to the verify report and the protocol. `cut` is set when
// a cancel stopped the comparison before it found anything.
bool CompareFiles(Program& program, const std::string& diskPath, const std::string& workPath,
                  bool* cut = nullptr);

// Reads the set from tape 1 to the end marker and compares every file with the file on disk:
// at its own place, or with `against` where a restore to that directory puts it (TargetOf).
// The backup run calls it for "Verify after Backup" while it holds the drive.
VerifyOutcome VerifyTape(Program& program, const std::string& against = {});

// Why `directory` cannot be compared with: it is not an existing directory. Nothing for one that
// is, and for none (the files' own places).
std::optional<std::string> VerifyAgainstRefusal(const std::string& directory);

// "Start Verify Tape Data": VerifyTape against the directory of the Verify page's "Compare with
// files restored to:" (ProgramState::VerifyAgainst); a directory that is not there is refused
// with a box before the tape is touched.
VerifyOutcome RunVerifyOfSet(Program& program);

// "Compare with files restored to:": the directory the verify runs compare with; empty for the
// files' own places.
void SetVerifyAgainst(ProgramState& state, const std::string& directory);

} // namespace reelkeep
