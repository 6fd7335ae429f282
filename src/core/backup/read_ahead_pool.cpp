#include "backup/read_ahead_pool.h"

#include <chrono>
#include <new>

namespace reelkeep {

void RunReadAheadJob(ReadAheadJob& job, FileDescriptor& file,
                     std::unique_ptr<MemoryPacker>& packer) {
    try {
        if (job.file.pack && (!packer || packer->Level() != job.file.level))
            packer = std::make_unique<MemoryPacker>(job.file.level);
        ReadPreparedFile(job.file, file, packer.get());
    } catch (const std::bad_alloc&) {
        job.file.data = {};
        job.outOfMemory = true;
    }
}

unsigned ReadAheadThreadCount(int wanted) {
    if (wanted >= 0) return static_cast<unsigned>(wanted);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

ReadAheadPool::ReadAheadPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Work(); });
}

ReadAheadPool::~ReadAheadPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void ReadAheadPool::Submit(const std::shared_ptr<ReadAheadJob>& job) {
    if (threads_.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_.push_back(job);
    }
    wake_.notify_one();
}

void ReadAheadPool::ReadHere(ReadAheadJob& job, FileDescriptor& file) {
    RunReadAheadJob(job, file, callerPacker_);
    job.done = true;
}

void ReadAheadPool::Await(ReadAheadJob& job, const std::function<void()>& whileWaiting) {
    std::unique_lock<std::mutex> guard(lock_);
    while (!job.done) {
        if (finished_.wait_for(guard, std::chrono::milliseconds(100)) ==
                std::cv_status::timeout &&
            !job.done) {
            guard.unlock();
            whileWaiting();
            guard.lock();
        }
    }
}

void ReadAheadPool::DropWaiting() {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.clear();
}

void ReadAheadPool::Work() {
    std::unique_ptr<MemoryPacker> packer;
    for (;;) {
        std::shared_ptr<ReadAheadJob> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        FileDescriptor file;
        OpenPreparedFile(job->file, file);
        if (job->file.openError == 0) RunReadAheadJob(*job, file, packer);
        {
            std::lock_guard<std::mutex> guard(lock_);
            job->done = true;
        }
        finished_.notify_all();
    }
}

} // namespace reelkeep
