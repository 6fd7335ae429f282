#pragma once

#include "common/byte_units.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace reelkeep {

// Data is deflated in pieces of this size, each on whichever thread is free. The pieces are
// fixed by the data alone, so the stream is the same whatever the number of threads.
inline constexpr std::size_t kDeflateChunk = kMebibyte;

// Deflates one large buffer on several threads: every chunk is deflated on its own, and each
// but the last ends in an empty stored block after its last block lost the final mark, as a
// sync flush leaves a stream, so the chunks joined are one raw deflate stream.
class ChunkedDeflater {
  public:
    // `level` is the deflate library's level; `threads` at least 1.
    ChunkedDeflater(int level, unsigned threads);
    ~ChunkedDeflater();
    ChunkedDeflater(const ChunkedDeflater&) = delete;
    ChunkedDeflater& operator=(const ChunkedDeflater&) = delete;

    unsigned Threads() const { return threads_; }

    // Writes the raw deflate stream of `size` bytes at `data` to `out` and returns its length,
    // or 0 when it would need more than `capacity` bytes. Throws std::bad_alloc.
    std::size_t Deflate(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                        std::size_t capacity);

    // The room DeflateChunk needs for a chunk of kDeflateChunk bytes or fewer.
    std::size_t ChunkCapacity() const;
    // Deflates one chunk of up to kDeflateChunk bytes on thread `thread` (below Threads(); one
    // caller a thread number at a time) into `out` of ChunkCapacity() bytes; a chunk that is not
    // the `last` one ends so that the next chunk's stream may follow it. Returns the length, 0
    // when the deflater could not finish the chunk (a fault of this code, not of the data: the
    // caller stores the data then). Throws std::bad_alloc.
    std::size_t DeflateChunk(unsigned thread, const std::uint8_t* data, std::size_t size, bool last,
                             std::uint8_t* out);

  private:
    libdeflate_compressor* CompressorFor(unsigned thread);

    int level_;
    unsigned threads_;
    std::vector<libdeflate_compressor*> compressors_; // one per thread, made when first needed
};

// Turns the complete raw deflate stream of `size` bytes at `stream` into one that goes on:
// its last block loses the final mark and an empty stored block follows, ending on a byte.
// `stream` must have room for 5 more bytes. Returns the new length, 0 when the stream does
// not inflate to its end.
std::size_t ContinueDeflateStream(std::uint8_t* stream, std::size_t size);

// The deflate level that packs at least as small as zlib at the user's level 1 to 9: from 5
// on, the same number falls short of zlib by a few percent on text.
int DeflateLevelFor(int level);

// Tells from a file's name and its first bytes whether deflating it is worth its time: not for
// the stored suffixes, nor for data whose first 64 KiB deflate cannot shrink (random or already
// compressed data).
class DeflateProbe {
  public:
    // The bytes the probe looks at; a file of this size or less is always deflated (unless its
    // suffix is a stored one).
    static constexpr std::size_t kBytes = 65536;

    DeflateProbe();
    ~DeflateProbe();
    DeflateProbe(const DeflateProbe&) = delete;
    DeflateProbe& operator=(const DeflateProbe&) = delete;

    // `data` holds the first min(size, kBytes) bytes of the `size` bytes to pack. Throws
    // std::bad_alloc.
    bool WorthDeflating(const std::string& path, const std::uint8_t* data, std::size_t size);

  private:
    libdeflate_compressor* compressor_ = nullptr;
    std::vector<std::uint8_t> scratch_;
};

} // namespace reelkeep
