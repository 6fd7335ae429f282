#pragma once

#include "packing/zip_writer.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

struct libdeflate_decompressor;

namespace reelkeep {

// Permission bits for an unpacked file: the Unix mode stored with the entry when the entry
// was made on a Unix system and holds one, without set-id and sticky bits; otherwise what a
// new file gets. Always owner-writable, so the copy can be moved, replaced and deleted.
mode_t UnpackedFileMode(std::uint8_t system, std::uint32_t externalAttributes);

// A zip entry's DOS date and time, read as local time.
std::time_t ZipDosTime(std::uint16_t time, std::uint16_t date);

// The one file of a packed record, unpacked.
struct UnpackedEntry {
    ByteBuffer data;
    mode_t mode = 0;       // as UnpackedFileMode gives it
    std::time_t mtime = 0; // the entry's DOS date and time, read as local time
};

// Unpacks one-entry zips held in memory: what the zip work file's extraction accepts, read
// from a buffer. One unpacker belongs to one thread and keeps its decompressor for the run.
class MemoryUnpacker {
  public:
    MemoryUnpacker();
    ~MemoryUnpacker();
    MemoryUnpacker(const MemoryUnpacker&) = delete;
    MemoryUnpacker& operator=(const MemoryUnpacker&) = delete;

    // Reads the zip's one entry into `entry`, whatever its name. Empty on success; otherwise
    // what is wrong with the zip (more or fewer entries than one, a directory entry, a
    // damaged header, a method other than stored or deflated, data that does not inflate to
    // its size, a CRC-32 that does not match) or that its file is larger than `largestFile`,
    // the most it may take in memory. An AES encrypted entry (AE-1 or AE-2, AES-256) is
    // opened with `passphrase`; without one, with a wrong one or with an authentication code
    // that does not match, it is refused.
    std::string Unpack(const std::uint8_t* zip, std::size_t size, UnpackedEntry& entry,
                       std::uint64_t largestFile, const std::string* passphrase = nullptr);

  private:
    libdeflate_decompressor* decompressor_ = nullptr;
    ByteBuffer decrypted_; // an encrypted entry's deflated data
};

} // namespace reelkeep
