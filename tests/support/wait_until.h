#pragma once

#include <chrono>
#include <functional>

namespace reelkeep::test {

// Looks at `done` every few milliseconds until it holds or `bound` has passed; true when it
// held. A test asserts the result, so a condition that never comes fails it within the bound.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(15));

} // namespace reelkeep::test
