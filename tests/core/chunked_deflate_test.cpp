#include "packing/chunked_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace reelkeep {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes a raw deflate stream inflates to; fails the test when the stream is damaged or
// goes on behind its final block.
Bytes Inflated(const Bytes& stream, std::size_t expectedSize) {
    Bytes out(expectedSize + 1);
    z_stream inflater{};
    EXPECT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
    inflater.next_in = const_cast<Bytef*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = out.data();
    inflater.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(inflater.avail_in, 0u) << "bytes behind the final block";
    out.resize(inflater.total_out);
    inflateEnd(&inflater);
    return out;
}

// Text of words and numbers, then noise: both kinds of block in one stream.
Bytes TextThenNoise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"tape ", "block ", "catalog ", "restore ", "marker ", "drive\n"};
    Bytes data;
    while (data.size() < size * 3 / 4) {
        const std::string word = words[random() % 6] + std::to_string(random() % 1000);
        data.insert(data.end(), word.begin(), word.end());
    }
    while (data.size() < size)
        data.push_back(static_cast<std::uint8_t>(random()));
    data.resize(size);
    return data;
}

// A stream made to go on must join any stream behind it, whatever bit its last block ends
// on (120 streams of random length end on every one): each is continued and the next
// appended, the last one left final.
TEST(ChunkedDeflate, ContinuedStreamsJoinAtEveryBitOffset) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::mt19937 random(3);
    Bytes joined, expected;
    for (int piece = 0; piece < 120; ++piece) {
        const Bytes data = TextThenNoise(1 + random() % 3000, piece);
        Bytes stream(libdeflate_deflate_compress_bound(compressor, data.size()) + 5);
        std::size_t size = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                       stream.data(), stream.size() - 5);
        ASSERT_GT(size, 0u);
        if (piece + 1 < 120) {
            const std::size_t continued = ContinueDeflateStream(stream.data(), size);
            ASSERT_GT(continued, size);
            size = continued;
        }
        joined.insert(joined.end(), stream.begin(), stream.begin() + static_cast<long>(size));
        expected.insert(expected.end(), data.begin(), data.end());
    }
    libdeflate_free_compressor(compressor);
    EXPECT_EQ(Inflated(joined, expected.size()), expected);
}

TEST(ChunkedDeflate, DamagedOrCutStreamIsNotContinued) {
    Bytes cut = {0x4b, 0x4c, 0x4a}; // the start of a fixed-code block, no end-of-block code
    cut.resize(cut.size() + 5);
    EXPECT_EQ(ContinueDeflateStream(cut.data(), 3), 0u);
    Bytes reserved = {0x07, 0, 0, 0, 0, 0}; // block type 3 does not exist
    EXPECT_EQ(ContinueDeflateStream(reserved.data(), 1), 0u);
}

// Sizes around the chunk boundaries, on one thread and on several: the same stream, and it
// inflates to the data.
TEST(ChunkedDeflate, SameStreamOnAnyNumberOfThreads) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kDeflateChunk, kDeflateChunk + 1,
                                   3 * kDeflateChunk + 12345}) {
        SCOPED_TRACE(size);
        const Bytes data = TextThenNoise(size, static_cast<unsigned>(size));
        Bytes one(size + 1024), several(size + 1024);
        ChunkedDeflater single(6, 1), parallel(6, 3);
        one.resize(single.Deflate(data.data(), size, one.data(), one.size()));
        several.resize(parallel.Deflate(data.data(), size, several.data(), several.size()));
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(several, one);
        EXPECT_EQ(Inflated(one, size), data);
    }
}

TEST(ChunkedDeflate, StreamThatDoesNotFitGivesZero) {
    std::mt19937 random(9);
    Bytes noise(2 * kDeflateChunk + 100);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    Bytes out(noise.size() - 1);
    ChunkedDeflater deflater(6, 2);
    EXPECT_EQ(deflater.Deflate(noise.data(), noise.size(), out.data(), out.size()), 0u);
}

} // namespace
} // namespace reelkeep
