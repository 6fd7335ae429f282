#pragma once

#include <string>

namespace reelkeep {

// The last component of a path on this system: the part after the last "/", the whole path
// when it holds none, "" when it ends in "/".
inline std::string PathLeaf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace reelkeep
