#pragma once

#include "common/large_bytes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace reelkeep {

// Writes one large file on a thread of its own while the run thread goes on (reads what follows
// from tape, fills the next tape blocks), so both work at the same time. What is handed over
// is copied into slabs, a few of them waiting; writes keep the order they were handed in.
class FileWriteBehind {
  public:
    static constexpr std::size_t kDefaultSlabBytes = 256 * 1024;
    static constexpr std::size_t kDefaultSlabs = 4;

    // The file stays open and the caller's. Bytes go to the file's offset, or from `offset` on
    // where one is given, in writes of `slabBytes`, `slabs` of them at most waiting.
    explicit FileWriteBehind(int fd, std::optional<std::uint64_t> offset = std::nullopt,
                             std::size_t slabBytes = kDefaultSlabBytes,
                             std::size_t slabs = kDefaultSlabs);
    ~FileWriteBehind(); // waits for what was handed over, then stops the writer
    FileWriteBehind(const FileWriteBehind&) = delete;
    FileWriteBehind& operator=(const FileWriteBehind&) = delete;

    // Hands `size` bytes over. Gives 0, or the errno value of a write that failed (from then
    // on nothing more is written).
    int Write(const std::uint8_t* data, std::size_t size);
    // Waits until everything handed over is written; 0 or the errno value of the failure.
    int Finish();

  private:
    struct Slab {
        std::uint8_t* bytes = nullptr; // in memory_
        std::size_t length = 0;
        std::uint64_t offset = 0; // where it goes, with an offset given
        bool full = false;        // handed to the writer, not yet written
    };

    void WriteSlabs();
    int WriteSlab(const Slab& slab) const;
    // Hands the slab being filled to the writer (or writes it here without a writer thread)
    // and waits for the next one to be free.
    void Submit();

    int fd_;
    std::optional<std::uint64_t> offset_; // where the next slab handed over goes
    std::size_t slabBytes_;
    LargeBytes memory_;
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
