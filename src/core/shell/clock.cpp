/*
 * Backs the Clock interface with the system's clocks: wall time for dates, a steady clock for
 * elapsed times.
 */
#include "shell/clock.h"

#include "common/date_time.h"

#include <chrono>
#include <thread>

namespace reelkeep {

double SystemClock::Now() { return DateTimeFromUnix(std::chrono::system_clock::now()); }

std::int64_t SystemClock::MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(std::int64_t ms) {
    // A zero or negative wait returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace reelkeep
