#include "packing/chunked_deflate.h"

#include "packing/soft_compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace reelkeep {
namespace {

// The bit where the stream's last block begins and the bit behind its end, found by inflating
// it block by block. False when the stream does not inflate to its end.
bool FindLastBlock(const std::uint8_t* stream, std::size_t size, std::uint64_t& lastBlock,
                   std::uint64_t& end) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflater.next_in = const_cast<Bytef*>(stream);
    inflater.avail_in = static_cast<uInt>(size);
    unsigned char out[65536];
    lastBlock = 0;
    bool complete = false;
    for (;;) {
        inflater.next_out = out;
        inflater.avail_out = sizeof out;
        const int result = inflate(&inflater, Z_BLOCK);
        if (result != Z_OK) break;
        // data_type: the unused bits of the last byte read, +64 once the final block began,
        // +128 right behind a block's end; behind the final block's end the stream ends.
        if ((inflater.data_type & 128) == 0) continue;
        const std::uint64_t bit = inflater.total_in * 8 - (inflater.data_type & 7);
        if ((inflater.data_type & 64) != 0) {
            end = bit;
            complete = true;
            break;
        }
        lastBlock = bit;
    }
    inflateEnd(&inflater);
    return complete;
}

} // namespace

std::size_t ContinueDeflateStream(std::uint8_t* stream, std::size_t size) {
    std::uint64_t lastBlock = 0, end = 0;
    if (!FindLastBlock(stream, size, lastBlock, end)) return 0;
    stream[lastBlock / 8] &= static_cast<std::uint8_t>(~(1u << (lastBlock % 8)));
    if (end % 8 != 0) stream[end / 8] &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
    // The stored block's three header bits are zero, then zero bits up to the byte.
    std::size_t at = (end + 7) / 8;
    const std::size_t aligned = (end + 3 + 7) / 8;
    while (at < aligned)
        stream[at++] = 0;
    const std::uint8_t emptyStored[] = {0x00, 0x00, 0xff, 0xff}; // LEN 0, NLEN its complement
    std::memcpy(stream + at, emptyStored, sizeof emptyStored);
    return at + sizeof emptyStored;
}

ChunkedDeflater::ChunkedDeflater(int level, unsigned threads)
    : level_(level), threads_(std::max(threads, 1u)), compressors_(threads_, nullptr) {
    CompressorFor(0);
}

ChunkedDeflater::~ChunkedDeflater() {
    for (libdeflate_compressor* compressor : compressors_)
        libdeflate_free_compressor(compressor);
}

libdeflate_compressor* ChunkedDeflater::CompressorFor(unsigned thread) {
    if (compressors_[thread] == nullptr) {
        compressors_[thread] = libdeflate_alloc_compressor(level_);
        if (compressors_[thread] == nullptr) throw std::bad_alloc();
    }
    return compressors_[thread];
}

std::size_t ChunkedDeflater::ChunkCapacity() const {
    // Room for the empty stored block that lets the next chunk's stream follow.
    return libdeflate_deflate_compress_bound(compressors_[0], kDeflateChunk) + 5;
}

std::size_t ChunkedDeflater::DeflateChunk(unsigned thread, const std::uint8_t* data,
                                          std::size_t size, bool last, std::uint8_t* out) {
    const std::size_t got =
        libdeflate_deflate_compress(CompressorFor(thread), data, size, out, ChunkCapacity() - 5);
    if (got == 0 || last) return got;
    return ContinueDeflateStream(out, got);
}

std::size_t ChunkedDeflater::Deflate(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                                     std::size_t capacity) {
    const std::size_t chunks = std::max<std::size_t>(1, (size + kDeflateChunk - 1) / kDeflateChunk);
    if (chunks == 1)
        return libdeflate_deflate_compress(CompressorFor(0), data, size, out, capacity);

    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(threads_, chunks));
    for (unsigned t = 0; t < threads; ++t)
        CompressorFor(t);
    std::vector<std::vector<std::uint8_t>> pieces(chunks);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;
    auto work = [&](unsigned thread) {
        try {
            std::vector<std::uint8_t> buffer(ChunkCapacity());
            for (std::size_t i = next++; i < chunks && !failed; i = next++) {
                const std::size_t length = std::min(kDeflateChunk, size - i * kDeflateChunk);
                const std::size_t got = DeflateChunk(thread, data + i * kDeflateChunk, length,
                                                     i + 1 == chunks, buffer.data());
                if (got == 0) {
                    failed = true;
                    return;
                }
                pieces[i].assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            }
        } catch (...) {
            failed = true;
            if (!errorTaken.test_and_set()) error = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work, t);
    } catch (const std::system_error&) {
        // No thread to spare: the caller's thread deflates the rest.
    }
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    if (error) std::rethrow_exception(error);
    // A chunk the deflater could not finish is a fault of this code, not of the data; the
    // caller stores the file then.
    if (failed) return 0;

    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.size();
    if (total > capacity) return 0;
    for (const auto& piece : pieces) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    return total;
}

int DeflateLevelFor(int level) {
    return level <= 4 ? level : std::min(level + 1, 9);
}

namespace {

// A chunk that deflate cannot bring below this share of its size counts as incompressible.
constexpr std::size_t kProbePercent = 97;

} // namespace

DeflateProbe::DeflateProbe()
    : compressor_(libdeflate_alloc_compressor(1)), scratch_(kBytes * kProbePercent / 100) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

DeflateProbe::~DeflateProbe() {
    libdeflate_free_compressor(compressor_);
}

bool DeflateProbe::WorthDeflating(const std::string& path, const std::uint8_t* data,
                                  std::size_t size) {
    if (IsStoredSuffix(path)) return false;
    // Nothing fits a buffer that small unless the chunk shrinks.
    return size <= kBytes || libdeflate_deflate_compress(compressor_, data, kBytes, scratch_.data(),
                                                         scratch_.size()) != 0;
}

} // namespace reelkeep
