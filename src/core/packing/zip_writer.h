#pragma once

#include "packing/byte_buffer.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace reelkeep {

// How the data of a one-entry zip is held.
enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

// What the entry says about its file: the bare name, the Unix mode (type and permission bits)
// and the modification time, kept as a DOS date and time in local time.
struct ZipEntryInfo {
    std::string name;
    std::uint32_t mode = 0;
    std::time_t mtime = 0;
    int level = 9; // the deflate level, noted in the entry's flag bits
    // AES-256 encrypted (AE-2): the entry data is salt, verifier, encrypted data and
    // authentication code, and an extra field names the real method.
    bool encrypted = false;
};

// The entry of the file at `path`: its bare name, `mode` and `mtime`, deflated at `level`.
ZipEntryInfo ZipEntryOf(const std::string& path, std::uint32_t mode = 0, std::time_t mtime = 0,
                        int level = 9);

// Bytes in front of the entry's data: the local header with the name.
std::size_t ZipLocalHeaderSize(const ZipEntryInfo& entry);
// Bytes behind the entry's data: the central directory record and the end record.
std::size_t ZipTrailerSize(const ZipEntryInfo& entry);

// What the headers of a one-entry zip say about its data: how it is held, the CRC-32 and size of
// the file, and the size of the entry data (raw deflate or the file itself).
struct ZipEntryData {
    ZipMethod method = ZipMethod::Stored;
    std::uint32_t crc = 0;
    std::uint32_t fileSize = 0;
    std::size_t dataSize = 0;
};

// Writes the local header, ZipLocalHeaderSize(entry) bytes, at `at`.
void WriteZipLocalHeader(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t* at);
// Writes the central directory record and the end record, ZipTrailerSize(entry) bytes, at `at`,
// which is right behind the entry data.
void WriteZipTrailer(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t* at);

// Completes a one-entry zip in `zip`, whose bytes from ZipLocalHeaderSize(entry) on already
// hold `dataSize` bytes of entry data (raw deflate or the file itself): writes the local
// header in front and the central directory and end record behind, and cuts `zip` to its
// final size. `crc` and `fileSize` are those of the file.
void FinishOneEntryZip(const ZipEntryInfo& entry, ZipMethod method, std::uint32_t crc,
                       std::uint32_t fileSize, std::size_t dataSize, ByteBuffer& zip);

} // namespace reelkeep
