#pragma once

#include <functional>
#include <string>

namespace reelkeep::test {

// What RunOnSmallDisk gives where no small disk could be had (no mount namespace or tmpfs).
inline constexpr int kNoSmallDisk = 77;

// Runs `body` in a child process that sees a tmpfs of `size` ("1m") mounted on the existing
// directory `dir`, in a mount namespace of its own; gives the exit status the body returned,
// or kNoSmallDisk. A full host disk is shown this way without filling the machine's own.
int RunOnSmallDisk(const std::string& dir, const char* size, const std::function<int()>& body);

} // namespace reelkeep::test
