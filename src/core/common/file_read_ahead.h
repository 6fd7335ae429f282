#pragma once

#include "common/large_bytes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace reelkeep {

// Reads one large file on a thread of its own while the run thread works with what was read
// (sends it to tape, compares it with the tape), so the disk and the tape work at once. The file is
// read in slabs of pieces (8 unless asked), at most four slabs ahead; the run thread takes it
// piece by piece.
class FileReadAhead {
  public:
    // What is done to the bytes read, in the file's order, where they were read (on the
    // reader's thread): encrypting them, say. A failed read gives it nothing; what it throws
    // NextPiece throws when it comes to those bytes.
    using ReadWork = std::function<void(std::uint8_t* bytes, std::size_t size)>;

    // Who reads ahead: a thread of the reader's own, or the kernel's sequential read-ahead
    // while the run thread reads each slab itself, as a disk is read best: the kernel keeps the
    // disk busy all the same, and the bytes are copied on to tape while they are still in the
    // core's cache, with no hand-offs between threads.
    enum class AheadBy { Thread, Kernel };

    // Reads up to `size` bytes of `fd`, which stays open and the caller's, for pieces of
    // `piece` bytes; `work`, where given, is done to every stretch read before it is a piece.
    // With `checksum` the reader also takes the CRC-32C of what it gives (after `work`), so the
    // run thread need not.
    // Slabs are of `piecesPerSlab` pieces: larger ones where each slab is handed on to another
    // thread again (to be authenticated), so that fewer hand-offs are made.
    static constexpr std::size_t kDefaultPiecesPerSlab = 8;
    FileReadAhead(int fd, std::uint64_t size, std::size_t piece, ReadWork work = {},
                  bool checksum = false, AheadBy aheadBy = AheadBy::Thread,
                  std::size_t piecesPerSlab = kDefaultPiecesPerSlab);
    ~FileReadAhead(); // stops the reader
    // Stops the reader before the end: no more is read (or worked on); the pieces given stay
    // where they are until it goes.
    void Stop();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // The next piece: `at` points to it until the next call. Returns its length: `piece`
    // bytes, fewer for the last one or where the file ended early, 0 behind the end; -1 with
    // errno set where the read failed.
    ssize_t NextPiece(const std::uint8_t*& at);

    // With `checksum`: the CRC-32C of every byte given, once the caller took pieces up to the
    // end of the data, its early end or a failed read.
    std::uint32_t GivenCrc() const { return givenCrc_; }

  private:
    struct Slab {
        std::uint8_t* bytes = nullptr; // in memory_ or smallMemory_
        ssize_t length = 0;            // what the read gave, -1 for a failure
        int error = 0;
        std::uint32_t crcThrough = 0; // of the bytes given up to the end of this slab
        std::exception_ptr thrown;    // by the work done to the bytes
        bool ready = false;           // filled by the reader, not yet given back by the run thread
    };

    void ReadSlabs();
    // Reads the slab the reader is at; false when nothing follows it.
    bool FillSlab(Slab& slab);

    int fd_;
    std::uint64_t left_;   // bytes not yet asked of the file (the reader's)
    std::uint64_t toGive_; // bytes still to give the run thread; 0 once the file ended or failed
    std::size_t piece_;
    std::size_t slabBytes_;
    ReadWork work_;
    bool checksum_;
    std::uint32_t readCrc_ = 0;  // the filler's, of all bytes read
    std::uint32_t givenCrc_ = 0; // the run thread's

    // The slabs' memory: large for a file that fills them all, else only what it needs.
    LargeBytes memory_;
    std::vector<std::uint8_t> smallMemory_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Slab> slabs_;
    bool stopping_ = false;
    std::size_t taking_ = 0; // slab the run thread takes from
    std::size_t offset_ = 0; // within it
    bool holding_ = false;   // the run thread holds a piece of slab `taking_`
    std::thread reader_;     // not started when no thread could be had: then reads inline
};

} // namespace reelkeep
