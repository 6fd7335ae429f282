#pragma once

#include "shell/program.h"

namespace reelkeep {

// Writes the image on the inserted tape onto disk `number` from sector 0, after the
// operator's Yes. Refuses the root, work directory and mounted disks, a disk smaller than the
// image and a tape without an image; an image that ends early is written as far as it goes
// and reported with the sectors written and expected. True only when the whole image was
// written.
bool RestoreDiskImage(Program& program, int number);

} // namespace reelkeep
