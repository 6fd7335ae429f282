#pragma once

#include "restore/data_comparison.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelkeep {

// Small stored files compared with their disk files by threads of their own (one per core)
// while the run thread reads the tape on. The run thread hands files over in tape order and takes
// the verdicts back in the same order, so everything it reports stays in that order; at most
// `slots` files are handed over and not yet taken back.
class ComparisonQueue {
  public:
    struct Job {
        std::string name;     // the stored name
        std::string diskPath; // the file it is compared with
        std::string workPath; // where a work copy would have been, for the report
        std::vector<std::uint8_t> data;
        DataComparison::Verdict verdict = DataComparison::Verdict::Same;
        std::int64_t diskKilobytes = 0;
        bool compared = false; // under the lock
    };

    ComparisonQueue(std::size_t slots, unsigned comparers);
    ~ComparisonQueue();
    ComparisonQueue(const ComparisonQueue&) = delete;
    ComparisonQueue& operator=(const ComparisonQueue&) = delete;

    // Run thread only.
    bool Full() const { return handed_ - taken_ == jobs_.size(); }
    bool Empty() const { return handed_ == taken_; }
    // The job to fill next; the queue must not be full.
    Job& Free() { return jobs_[handed_ % jobs_.size()]; }
    // Hands the filled job over for comparing.
    void HandOver();
    // The oldest job handed over once it is compared, null when it is not yet.
    const Job* Ready();
    // Waits until the oldest `count` jobs handed over are compared (at most as many as were
    // handed over and not taken).
    void AwaitCompared(std::size_t count);
    // The oldest job's verdict is taken: its slot is free again.
    void Release() { ++taken_; }

  private:
    void Compare();

    std::vector<Job> jobs_;
    std::size_t handed_ = 0; // run thread only, read by the comparer under the lock
    std::size_t taken_ = 0;  // run thread only
    // Each side wakes the other only when it waits: one wake-up per batch, not per file.
    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::condition_variable comparedEnough_;
    std::size_t compared_ = 0;  // jobs compared one after the other from the first, under the lock
    std::size_t begun_ = 0;     // jobs a comparer has taken, under the lock
    std::size_t toCompare_ = 0; // handed_ as the comparers see it, under the lock
    std::size_t awaited_ = 0;   // the compared count the run thread waits for; 0: none
    unsigned waiting_ = 0;      // comparers waiting for a job
    bool stop_ = false;
    unsigned comparerCount_;
    std::vector<std::thread> comparers_; // started with the first job
};

} // namespace reelkeep
