/*
 * Polls a condition on the calling thread against a monotonic deadline.
 */
#include "wait_until.h"

#include <thread>

namespace reelkeep::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // One last look, as the condition may have come true since the loop's check.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace reelkeep::test
