#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace reelkeep {

// Writes one large file on a thread of its own while the run thread reads what follows from
// tape, so the tape and the disk work at the same time. What is handed over is copied into
// slabs of 256 KiB, at most four of them waiting; writes keep the order they were handed in.
class FileWriteBehind {
  public:
    explicit FileWriteBehind(int fd); // the file stays open and the caller's
    ~FileWriteBehind();               // waits for what was handed over, then stops the writer
    FileWriteBehind(const FileWriteBehind&) = delete;
    FileWriteBehind& operator=(const FileWriteBehind&) = delete;

    // Hands `size` bytes over. Gives 0, or the errno value of a write that failed (from then
    // on nothing more is written).
    int Write(const std::uint8_t* data, std::size_t size);
    // Waits until everything handed over is written; 0 or the errno value of the failure.
    int Finish();

  private:
    struct Slab {
        std::vector<std::uint8_t> bytes;
        std::size_t length = 0;
        bool full = false; // handed to the writer, not yet written
    };

    void WriteSlabs();
    // Hands the slab being filled to the writer (or writes it here without a writer thread)
    // and waits for the next one to be free.
    void Submit();

    int fd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Slab> slabs_;
    std::size_t filling_ = 0; // the slab the run thread fills
    std::size_t writing_ = 0; // the slab the writer writes next
    int error_ = 0;
    bool stopping_ = false;
    std::thread writer_; // not started when no thread could be had: then writes inline
};

} // namespace reelkeep
