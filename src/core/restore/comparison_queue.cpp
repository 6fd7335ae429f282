/*
 * Compares files held in memory with disk files on worker threads, using a ring of job slots. The
 * job counters only grow, and a counter modulo the slot count gives the slot. The run thread fills
 * Free and calls HandOver, then takes results with Ready and Release in the same order, although
 * comparers may finish out of order.
 */
#include "restore/comparison_queue.h"

#include <algorithm>

namespace reelkeep {

ComparisonQueue::ComparisonQueue(std::size_t slots, unsigned comparers)
    : jobs_(slots), comparerCount_(std::max(1u, comparers)) {}

ComparisonQueue::~ComparisonQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // A comparer finishes the job in hand, then sees stop_ before taking another; jobs not begun
    // stay uncompared.
    handedOver_.notify_all();
    for (std::thread& comparer : comparers_)
        comparer.join();
}

void ComparisonQueue::HandOver() {
    // Cleared before the job is published: a reused slot still says true from its last round, and
    // compared_ could run past it too early.
    Free().compared = false;
    ++handed_;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        toCompare_ = handed_;
        wake = waiting_ > 0;
    }
    if (wake) handedOver_.notify_one();
    if (comparers_.empty())
        for (unsigned i = 0; i < comparerCount_; ++i)
            comparers_.emplace_back([this] { Compare(); });
}

const ComparisonQueue::Job* ComparisonQueue::Ready() {
    std::lock_guard lock(mutex_);
    return compared_ > taken_ ? &jobs_[taken_ % jobs_.size()] : nullptr;
}

void ComparisonQueue::AwaitCompared(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Capped at what is outstanding, or the wait would never end: with 5 taken, 8 handed over and
    // a count of 10, it waits for 8.
    awaited_ = taken_ + std::min(count, handed_ - taken_);
    comparedEnough_.wait(lock, [this] { return compared_ >= awaited_; });
    awaited_ = 0;
}

void ComparisonQueue::Compare() {
    // Each comparer keeps a directory of its own.
    ComparedDirectory directory;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        handedOver_.wait(lock, [this] { return stop_ || begun_ < toCompare_; });
        --waiting_;
        if (stop_) return;
        Job& job = jobs_[begun_++ % jobs_.size()];
        // More jobs than this one: another waiting comparer may take the next.
        if (begun_ < toCompare_ && waiting_ > 0) handedOver_.notify_one();
        lock.unlock();
        try {
            DataComparison comparison(job.diskPath, static_cast<std::int64_t>(job.data.size()),
                                      &directory);
            if (comparison.Comparing())
                comparison.Take(job.data.data(), static_cast<std::uint32_t>(job.data.size()));
            job.verdict = comparison.Finish();
            job.diskKilobytes = comparison.DiskKilobytes();
        } catch (const std::exception&) { // out of memory: the file counts as not compared
            job.verdict = DataComparison::Verdict::Missing;
        }
        lock.lock();
        job.compared = true;
        // Advances only over an unbroken run: if job 4 finishes before job 3, compared_ stays at
        // 3, then goes to 5 once job 3 is done. The begun_ bound keeps it off slots with an old
        // flag.
        while (compared_ < begun_ && jobs_[compared_ % jobs_.size()].compared)
            ++compared_;
        if (awaited_ != 0 && compared_ >= awaited_) comparedEnough_.notify_one();
    }
}

} // namespace reelkeep
