#pragma once

#include <cstdint>

namespace reelkeep {

// All clock reads and sleeps go through here, so tests can set the time.
class Clock {
  public:
    virtual ~Clock() = default;
    // Local date and time as days since 30 December 1899.
    virtual double Now() = 0;
    // Milliseconds of a steady clock, for elapsed times.
    virtual std::int64_t MonotonicMs() = 0;
    virtual void SleepMs(std::int64_t ms) = 0;
};

class SystemClock final : public Clock {
  public:
    double Now() override;
    std::int64_t MonotonicMs() override;
    void SleepMs(std::int64_t ms) override;
};

} // namespace reelkeep
