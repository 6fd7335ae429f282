#pragma once

#include "backup/file_preparation.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace reelkeep {

// What one thread keeps from file to file: its packer, for the level the jobs ask for, and
// its deflate buffer.
struct ReadAheadTools {
    std::unique_ptr<MemoryPacker> packer;
    ByteBuffer scratch;
};

// A file handed to the workers, with what the run thread waits for.
struct ReadAheadJob {
    FilePreparation file;
    bool done = false; // guarded by the pool's lock until it is set
    bool outOfMemory = false;
};

// The threads that read and pack files ahead of the tape, each with its own packer kept for
// the run. They work on jobs in the order given; the run thread takes the results in the same
// order. With no threads (asked for none, or none could be started) every job runs on the run
// thread when it is awaited.
class ReadAheadPool {
  public:
    explicit ReadAheadPool(unsigned threads);
    ~ReadAheadPool(); // drops waiting jobs and joins the threads
    ReadAheadPool(const ReadAheadPool&) = delete;
    ReadAheadPool& operator=(const ReadAheadPool&) = delete;

    // True without threads: the run thread opens each file before its processing line and
    // reads it after, as a backup without read-ahead does.
    bool RunsOnCaller() const { return threads_.empty(); }

    void Submit(const std::shared_ptr<ReadAheadJob>& job);
    // Returns once the job is done; `whileWaiting` runs about every 100 ms meanwhile. Rather
    // than sleep while the job is being read, the caller reads small files no thread has begun
    // (on tiny files one worker is slower than the tape writer, which would otherwise sleep and
    // be woken once per file).
    void Await(ReadAheadJob& job, const std::function<void()>& whileWaiting);
    // Reads (and packs) the file `OpenPreparedFile` opened, on the run thread: every job
    // without threads, and a file read once more because it changed while it was read.
    void ReadHere(ReadAheadJob& job, FileDescriptor& file);
    // Jobs no thread has begun are forgotten; those begun finish on their own.
    void DropWaiting();

  private:
    void Work();
    // Reads the oldest waiting job on the caller's thread when it is a small plain file; false
    // when there is none. `guard` holds the lock before and after, not while reading.
    bool TakeSmallWaitingJob(std::unique_lock<std::mutex>& guard);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<ReadAheadJob>> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    ReadAheadTools callerTools_;
};

// Reads one job's open file with the thread's tools.
void RunReadAheadJob(ReadAheadJob& job, FileDescriptor& file, ReadAheadTools& tools);

// Threads for a run: `wanted` when not negative, else one per core when files are packed and
// one less (at least one) when they are not.
unsigned ReadAheadThreadCount(int wanted, bool packing);

} // namespace reelkeep
