#include "packing/memory_packer.h"

#include "packing/zip_encryption.h"
#include "packing/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace reelkeep {

MemoryPacker::MemoryPacker(int level, unsigned threads)
    : level_(std::clamp(level, 0, 9)),
      deflater_(std::make_unique<ChunkedDeflater>(
          DeflateLevelFor(std::max(level_, 1)),
          threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency()))),
      probe_(std::make_unique<DeflateProbe>()) {}

MemoryPacker::~MemoryPacker() = default;

std::size_t MemoryPacker::DataOffset(const std::string& path) {
    return ZipLocalHeaderSize(ZipEntryOf(path));
}

std::size_t MemoryPacker::ZipBound(const std::string& path, std::size_t size, bool encrypted) {
    ZipEntryInfo entry = ZipEntryOf(path);
    entry.encrypted = encrypted;
    // Deflated data never takes more room than the file: it is stored then.
    return ZipLocalHeaderSize(entry) + size + ZipTrailerSize(entry) +
           (encrypted ? zip_encryption::kOverhead : 0);
}

void MemoryPacker::Pack(const std::string& path, std::uint32_t mode, std::time_t mtime,
                        std::size_t size, ByteBuffer& zip, ByteBuffer& scratch,
                        const std::string* passphrase) {
    ZipEntryInfo entry = ZipEntryOf(path, mode, mtime, level_);
    // The file's bytes stand behind the room for a plain entry's local header.
    const std::size_t at = ZipLocalHeaderSize(entry);
    const std::size_t whole = at + size + ZipTrailerSize(entry);
    entry.encrypted = passphrase != nullptr;
    // An encrypted entry's data begins behind its extra field, salt and verifier.
    const std::size_t dataAt =
        entry.encrypted ? ZipLocalHeaderSize(entry) + zip_encryption::kPreambleSize : at;
    const std::size_t bound = ZipBound(path, size, entry.encrypted);
    if (zip.size() < bound) zip.resize(bound);
    const std::uint8_t* data = zip.data() + at;
    // AE-2 leaves the CRC-32 out; its authentication code stands for it.
    const auto crc = entry.encrypted ? 0 : libdeflate_crc32(0, data, size);

    std::size_t packed = 0;
    if (level_ > 0 && probe_->WorthDeflating(path, data, size)) {
        if (scratch.size() < whole) scratch.resize(whole);
        // Deflated data as large as the file would only cost the reader time: stored then.
        packed = deflater_->Deflate(data, size, scratch.data() + at, size > 0 ? size - 1 : 0);
        if (packed != 0) std::memcpy(zip.data() + dataAt, scratch.data() + at, packed);
    }
    const ZipMethod method = packed != 0 ? ZipMethod::Deflated : ZipMethod::Stored;
    if (method == ZipMethod::Stored) {
        packed = size;
        if (dataAt != at) std::memmove(zip.data() + dataAt, zip.data() + at, size);
    }
    if (entry.encrypted) {
        ZipEntryEncryptor encryptor(*passphrase);
        const auto& preamble = encryptor.Preamble();
        std::copy(preamble.begin(), preamble.end(), zip.data() + dataAt - preamble.size());
        encryptor.Encrypt(zip.data() + dataAt, packed);
        const auto mac = encryptor.Finish();
        std::copy(mac.begin(), mac.end(), zip.data() + dataAt + packed);
        packed += zip_encryption::kOverhead;
    }
    FinishOneEntryZip(entry, method, static_cast<std::uint32_t>(crc),
                      static_cast<std::uint32_t>(size), packed, zip);
}

} // namespace reelkeep
