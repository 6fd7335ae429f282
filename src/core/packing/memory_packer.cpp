#include "packing/memory_packer.h"

#include "common/path_leaf.h"
#include "packing/soft_compression.h"
#include "packing/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace reelkeep {
namespace {

// The first chunk tells whether deflating the rest is worth its time.
constexpr std::size_t kProbeChunk = 65536;
// A chunk that deflate cannot bring below this share of its size counts as incompressible.
constexpr std::size_t kProbePercent = 97;

// The deflate level that packs at least as small as zlib at the user's level 1 to 9: from 5
// on, the same number falls short of zlib by a few percent on text.
int DeflateLevelFor(int level) {
    return level <= 4 ? level : std::min(level + 1, 9);
}

libdeflate_compressor* NewCompressor(int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) throw std::bad_alloc();
    return compressor;
}

} // namespace

MemoryPacker::MemoryPacker(int level, unsigned threads)
    : level_(std::clamp(level, 1, 9)),
      deflater_(std::make_unique<ChunkedDeflater>(
          DeflateLevelFor(level_),
          threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency()))),
      probe_(NewCompressor(1)) {}

MemoryPacker::~MemoryPacker() {
    libdeflate_free_compressor(probe_);
}

std::size_t MemoryPacker::DataOffset(const std::string& path) {
    ZipEntryInfo entry;
    entry.name = PathLeaf(path);
    return ZipLocalHeaderSize(entry);
}

std::size_t MemoryPacker::ZipBound(const std::string& path, std::size_t size) {
    ZipEntryInfo entry;
    entry.name = PathLeaf(path);
    // Deflated data never takes more room than the file: it is stored then.
    return ZipLocalHeaderSize(entry) + size + ZipTrailerSize(entry);
}

void MemoryPacker::Pack(const std::string& path, std::uint32_t mode, std::time_t mtime,
                        std::size_t size, ByteBuffer& zip, ByteBuffer& scratch) {
    ZipEntryInfo entry;
    entry.name = PathLeaf(path);
    entry.mode = mode;
    entry.mtime = mtime;
    entry.level = level_;
    const std::size_t at = ZipLocalHeaderSize(entry);
    const std::size_t whole = at + size + ZipTrailerSize(entry);
    const std::uint8_t* data = zip.data() + at;
    const auto crc = libdeflate_crc32(0, data, size);

    bool deflate = !IsStoredSuffix(path);
    std::size_t packed = 0;
    if (deflate) {
        if (scratch.size() < std::max(whole, kProbeChunk))
            scratch.resize(std::max(whole, kProbeChunk));
        // Nothing fits a buffer that small unless the chunk shrinks.
        if (size > kProbeChunk)
            deflate = libdeflate_deflate_compress(probe_, data, kProbeChunk, scratch.data(),
                                                  kProbeChunk * kProbePercent / 100) != 0;
    }
    if (deflate) {
        // Deflated data as large as the file would only cost the reader time: stored then.
        packed = deflater_->Deflate(data, size, scratch.data() + at, size > 0 ? size - 1 : 0);
        if (packed != 0) std::memcpy(zip.data() + at, scratch.data() + at, packed);
    }
    const ZipMethod method = packed != 0 ? ZipMethod::Deflated : ZipMethod::Stored;
    if (method == ZipMethod::Stored) packed = size;
    FinishOneEntryZip(entry, method, static_cast<std::uint32_t>(crc),
                      static_cast<std::uint32_t>(size), packed, zip);
}

} // namespace reelkeep
