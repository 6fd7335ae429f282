#pragma once

#include "shell/program.h"

namespace reelkeep {

// Writes the image on the inserted tape onto disk `number` from sector 0. Refuses a disk that
// does not exist or is in use (RestoreTargetRefusal), a tape without an image and a disk
// smaller than the image before it asks; then asks (default No) with the disk's device path,
// size, model and partitions, and checks the disk again after the Yes. An image that ends
// early is written as far as it goes and reported with the sectors written and expected. True
// only when the whole image was written.
bool RestoreDiskImage(Program& program, int number);

} // namespace reelkeep
