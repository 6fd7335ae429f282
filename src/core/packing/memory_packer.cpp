#include "packing/memory_packer.h"

#include "packing/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace reelkeep {

MemoryPacker::MemoryPacker(int level, unsigned threads)
    : level_(std::clamp(level, 1, 9)),
      deflater_(std::make_unique<ChunkedDeflater>(
          DeflateLevelFor(level_),
          threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency()))),
      probe_(std::make_unique<DeflateProbe>()) {}

MemoryPacker::~MemoryPacker() = default;

std::size_t MemoryPacker::DataOffset(const std::string& path) {
    return ZipLocalHeaderSize(ZipEntryOf(path));
}

std::size_t MemoryPacker::ZipBound(const std::string& path, std::size_t size) {
    const ZipEntryInfo entry = ZipEntryOf(path);
    // Deflated data never takes more room than the file: it is stored then.
    return ZipLocalHeaderSize(entry) + size + ZipTrailerSize(entry);
}

void MemoryPacker::Pack(const std::string& path, std::uint32_t mode, std::time_t mtime,
                        std::size_t size, ByteBuffer& zip, ByteBuffer& scratch) {
    const ZipEntryInfo entry = ZipEntryOf(path, mode, mtime, level_);
    const std::size_t at = ZipLocalHeaderSize(entry);
    const std::size_t whole = at + size + ZipTrailerSize(entry);
    const std::uint8_t* data = zip.data() + at;
    const auto crc = libdeflate_crc32(0, data, size);

    std::size_t packed = 0;
    if (probe_->WorthDeflating(path, data, size)) {
        if (scratch.size() < whole) scratch.resize(whole);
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
