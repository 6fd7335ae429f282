/*
 * Small helpers shared by the tape runs: recognising a disk image tape, formatting elapsed time
 * and deleting work files.
 */
#include "restore/run_frame.h"

#include "common/date_time.h"
#include "tape/tape_description.h"

#include <cstdio>

namespace reelkeep {

bool IsDiskTape(ProgramState& state) {
    return TTapeDescription(state.TapeDescription).DescriptionText() == kDiskTapeLabel;
}

std::string ElapsedText(Clock& clock, double start) {
    const double elapsed = clock.Now() - start;
    // A clock set back during the run gives a negative span, shown as zero.
    return FormatLongTime(elapsed < 0 ? 0.0 : elapsed);
}

void RemoveWorkFile(const std::string& path) {
    if (!path.empty()) std::remove(path.c_str());
}

} // namespace reelkeep
