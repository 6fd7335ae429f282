#include "backup/read_ahead_pool.h"

#include "common/byte_units.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace reelkeep {

void RunReadAheadJob(ReadAheadJob& job, FileDescriptor& file, ReadAheadTools& tools) {
    // A buffer this large is kept only while files this large come.
    constexpr std::size_t kKeptScratch = 8 * kMebibyte;
    try {
        if (job.file.pack && (!tools.packer || tools.packer->Level() != job.file.level))
            tools.packer = std::make_unique<MemoryPacker>(job.file.level);
        ReadPreparedFile(job.file, file, tools.packer.get(), tools.scratch);
    } catch (const std::bad_alloc&) {
        job.file.data = {};
        job.outOfMemory = true;
    }
    if (tools.scratch.capacity() > kKeptScratch) ByteBuffer().swap(tools.scratch);
}

namespace {

// Opens the job's file and reads (and packs) it, on whichever thread calls.
void ReadJob(ReadAheadJob& job, ReadAheadTools& tools) {
    FileDescriptor file;
    OpenPreparedFile(job.file, file);
    if (job.file.openError == 0) RunReadAheadJob(job, file, tools);
}

} // namespace

unsigned ReadAheadThreadCount(int wanted, bool packing) {
    if (wanted >= 0) return static_cast<unsigned>(wanted);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Reading leaves the run thread a core of its own to write the tape; packing keeps every
    // core busy, the tape writer waits most of the time.
    return packing ? cores : std::max(1u, cores - 1);
}

ReadAheadPool::ReadAheadPool(unsigned threads) {
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // The threads that started do the work; without any the run thread reads every file.
    }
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
    RunReadAheadJob(job, file, callerTools_);
    job.done = true;
}

void ReadAheadPool::Await(ReadAheadJob& job, const std::function<void()>& whileWaiting) {
    std::unique_lock<std::mutex> guard(lock_);
    while (!job.done) {
        if (TakeSmallWaitingJob(guard)) continue;
        if (finished_.wait_for(guard, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
            !job.done) {
            guard.unlock();
            whileWaiting();
            guard.lock();
        }
    }
}

bool ReadAheadPool::TakeSmallWaitingJob(std::unique_lock<std::mutex>& guard) {
    // Small plain files only: a large or packed one would keep the tape waiting once the
    // awaited file is done.
    constexpr off_t kSmallFile = 65536;
    if (waiting_.empty() || waiting_.front()->file.pack ||
        waiting_.front()->file.found.st_size > kSmallFile)
        return false;
    const std::shared_ptr<ReadAheadJob> job = std::move(waiting_.front());
    waiting_.pop_front();
    guard.unlock();
    ReadJob(*job, callerTools_);
    guard.lock();
    job->done = true;
    return true;
}

void ReadAheadPool::DropWaiting() {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.clear();
}

void ReadAheadPool::Work() {
    ReadAheadTools tools;
    for (;;) {
        std::shared_ptr<ReadAheadJob> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        ReadJob(*job, tools);
        {
            std::lock_guard<std::mutex> guard(lock_);
            job->done = true;
        }
        finished_.notify_all();
    }
}

} // namespace reelkeep
