#pragma once

#include "shell/clock.h"

namespace reelkeep::test {

// A clock the test sets; sleeping advances it without waiting.
class TestClock final : public Clock {
  public:
    double now = 46372.5; // 16 December 2026, 12:00
    std::int64_t monotonicMs = 0;
    std::int64_t sleptMs = 0;

    double Now() override { return now; }
    std::int64_t MonotonicMs() override { return monotonicMs; }
    void SleepMs(std::int64_t ms) override {
        sleptMs += ms;
        monotonicMs += ms;
        now += static_cast<double>(ms) / 86400000.0;
    }
};

} // namespace reelkeep::test
