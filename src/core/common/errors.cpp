#include "common/errors.h"

#include <cstring>

namespace reelkeep {

std::string SystemErrorText(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

} // namespace reelkeep
