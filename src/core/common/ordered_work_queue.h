#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace reelkeep {

// Jobs done by threads of their own while the run thread goes on; the run thread hands jobs
// over in order and takes them back done in the same order, so whatever it reports about
// them keeps that order. At most `slots` jobs are handed over and not yet taken back. The
// threads start with the first job; each side wakes the other only when it waits.
template <typename Job> class OrderedWorkQueue {
  public:
    // `work(job, thread)` runs on the queue's threads (numbered from 0), one job at a time
    // on each; it must not throw.
    OrderedWorkQueue(std::size_t slots, unsigned threads, std::function<void(Job&, unsigned)> work)
        : jobs_(slots), done_(slots, false), threadCount_(std::max(1u, threads)),
          work_(std::move(work)) {}

    // Waits for the jobs handed over, then stops the threads.
    ~OrderedWorkQueue() {
        {
            std::unique_lock lock(mutex_);
            awaited_ = handed_;
            doneEnough_.wait(lock, [this] { return done_count_ >= awaited_; });
            stop_ = true;
        }
        handedOver_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    OrderedWorkQueue(const OrderedWorkQueue&) = delete;
    OrderedWorkQueue& operator=(const OrderedWorkQueue&) = delete;

    // Run thread only.
    bool Full() const { return handed_ - taken_ == jobs_.size(); }
    bool Empty() const { return handed_ == taken_; }
    // The job to fill next; the queue must not be full.
    Job& Free() { return jobs_[handed_ % jobs_.size()]; }
    // Hands the filled job over.
    void HandOver() {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            done_[handed_ % jobs_.size()] = false;
            ++handed_;
            wake = waiting_ > 0;
        }
        if (wake) handedOver_.notify_one();
        if (threads_.empty() && !inline_) {
            try {
                for (unsigned i = 0; i < threadCount_; ++i)
                    threads_.emplace_back([this, i] { Work(i); });
            } catch (const std::system_error&) {
                inline_ = threads_.empty();
            }
        }
        if (inline_) DoNext(0); // no thread to spare: the run thread does the job itself
    }
    // The oldest job handed over once it is done, null when it is not yet.
    Job* Ready() {
        std::lock_guard lock(mutex_);
        return done_count_ > taken_ ? &jobs_[taken_ % jobs_.size()] : nullptr;
    }
    // Waits until the oldest `count` jobs handed over are done (at most as many as were
    // handed over and not taken).
    void AwaitDone(std::size_t count) {
        std::unique_lock lock(mutex_);
        awaited_ = taken_ + std::min(count, handed_ - taken_);
        doneEnough_.wait(lock, [this] { return done_count_ >= awaited_; });
        awaited_ = 0;
    }
    // The oldest job is taken back: its slot is free again.
    void Release() { ++taken_; }

  private:
    void Work(unsigned thread) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++waiting_;
            handedOver_.wait(lock, [this] { return stop_ || begun_ < handed_; });
            --waiting_;
            if (stop_) return;
            const std::size_t slot = begun_++ % jobs_.size();
            // More jobs than this one: another waiting thread may take the next.
            if (begun_ < handed_ && waiting_ > 0) handedOver_.notify_one();
            lock.unlock();
            work_(jobs_[slot], thread);
            lock.lock();
            Done(slot);
        }
    }

    void DoNext(unsigned thread) {
        std::unique_lock lock(mutex_);
        const std::size_t slot = begun_++ % jobs_.size();
        lock.unlock();
        work_(jobs_[slot], thread);
        lock.lock();
        Done(slot);
    }

    // Under the lock.
    void Done(std::size_t slot) {
        done_[slot] = true;
        while (done_count_ < begun_ && done_[done_count_ % jobs_.size()])
            ++done_count_;
        if (awaited_ != 0 && done_count_ >= awaited_) doneEnough_.notify_one();
    }

    std::vector<Job> jobs_;
    std::vector<bool> done_; // under the lock
    std::size_t taken_ = 0;  // run thread only
    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::condition_variable doneEnough_;
    std::size_t handed_ = 0;     // written by the run thread under the lock
    std::size_t begun_ = 0;      // under the lock
    std::size_t done_count_ = 0; // jobs done one after the other from the first, under the lock
    std::size_t awaited_ = 0;    // the done count the run thread waits for; 0: none
    unsigned waiting_ = 0;       // threads waiting for a job
    bool stop_ = false;
    bool inline_ = false; // run thread only
    unsigned threadCount_;
    std::function<void(Job&, unsigned)> work_;
    std::vector<std::thread> threads_;
};

} // namespace reelkeep
