#pragma once

#include "common/byte_units.h"
#include "packing/chunked_deflate.h"
#include "packing/zip_writer.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace reelkeep {

// Files up to this size are packed in memory; larger ones go through the zip work file.
inline constexpr std::uint64_t kMemoryPackLimit = 64 * kMebibyte;

// Packs files into one-entry zips in memory. One packer belongs to one thread and keeps its
// compressors for the whole run, so no file pays for setting one up; a file larger than a
// deflate chunk is deflated on up to `threads` threads.
class MemoryPacker {
  public:
    // `level` is clamped to 0..9, 0 storing every file; `threads` 0 means one per core.
    explicit MemoryPacker(int level, unsigned threads = 0);
    ~MemoryPacker();
    MemoryPacker(const MemoryPacker&) = delete;
    MemoryPacker& operator=(const MemoryPacker&) = delete;

    int Level() const { return level_; }

    // Where Pack expects the file's bytes in its buffer: behind the room for the local header.
    static std::size_t DataOffset(const std::string& path);
    // The most bytes Pack may need for its zip of a file of `size` bytes named `path`,
    // `encrypted` or not.
    static std::size_t ZipBound(const std::string& path, std::size_t size, bool encrypted = false);

    // Makes `zip`, which holds the file's `size` bytes from DataOffset(path) on, the
    // one-entry zip PackFile would make of the file: its bare name, date and permission bits.
    // The data is deflated (through `scratch`, the caller's to keep), or stored in place for the
    // stored suffixes and for data whose first chunk deflate cannot shrink (random or already
    // compressed data). With a `passphrase` the entry is AES-256 encrypted (AE-2) and `zip`
    // grows to ZipBound(path, size, true) where it is smaller. Throws std::bad_alloc, and
    // std::runtime_error when the crypto library fails.
    void Pack(const std::string& path, std::uint32_t mode, std::time_t mtime, std::size_t size,
              ByteBuffer& zip, ByteBuffer& scratch, const std::string* passphrase = nullptr);

  private:
    int level_;
    std::unique_ptr<ChunkedDeflater> deflater_;
    std::unique_ptr<DeflateProbe> probe_;
};

} // namespace reelkeep
