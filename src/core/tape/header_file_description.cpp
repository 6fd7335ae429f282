#include "common/errors.h"
#include "tape/tape_description.h"

namespace reelkeep {

// Tapes whose block 0 begins a block stream with the file record "header.tap" need the file
// record reader, which this build does not have yet; until it does, such a tape is refused
// with a clear error instead of being reported as foreign.
std::array<std::uint8_t, 272> ReadHeaderFileDescription(Program&) {
    throw RunError("This tape keeps its description in the file record \"header.tap\"; reading "
                   "such tapes is not available in this version.");
}

} // namespace reelkeep
