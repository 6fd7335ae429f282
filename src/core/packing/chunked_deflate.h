#pragma once

#include "common/byte_units.h"

#include <cstddef>
#include <cstdint>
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

    // Writes the raw deflate stream of `size` bytes at `data` to `out` and returns its length,
    // or 0 when it would need more than `capacity` bytes. Throws std::bad_alloc.
    std::size_t Deflate(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                        std::size_t capacity);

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

} // namespace reelkeep
