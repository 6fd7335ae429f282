#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string>

namespace reelkeep::test {

// A one-entry zip as a Windows backup packs a file: the entry named as given, byte for byte
// (the system's code page unless `utf8Flag`), deflated or stored, with no data descriptor.
inline std::string OneEntryZip(const std::string& entryName, const std::string& data,
                               bool utf8Flag = false, bool deflate = true) {
    std::string packed = data;
    if (deflate) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
        packed.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
        packed.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                  packed.data(), packed.size()));
        libdeflate_free_compressor(compressor);
    }
    const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
    std::string zip;
    const auto put16 = [&zip](std::uint32_t v) {
        zip += static_cast<char>(v & 0xFF);
        zip += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&put16](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const std::uint16_t flags = utf8Flag ? 0x0800 : 0;
    const std::uint16_t method = deflate ? 8 : 0;
    const auto common = [&] {
        put16(flags);
        put16(method);
        put16(0x6000); // 12:00:00
        put16(0x5A21); // 2025-01-01
        put32(crc);
        put32(static_cast<std::uint32_t>(packed.size()));
        put32(static_cast<std::uint32_t>(data.size()));
        put16(static_cast<std::uint32_t>(entryName.size()));
        put16(0); // no extra field
    };
    put32(0x04034b50);
    put16(20);
    common();
    zip += entryName;
    zip += packed;
    const auto centralAt = static_cast<std::uint32_t>(zip.size());
    put32(0x02014b50);
    put16(20); // made by: MS-DOS / Windows, version 2.0
    put16(20);
    common();
    put16(0);    // comment
    put16(0);    // disk
    put16(0);    // internal attributes
    put32(0x20); // archive bit
    put32(0);    // local header at 0
    zip += entryName;
    const auto centralSize = static_cast<std::uint32_t>(zip.size()) - centralAt;
    put32(0x06054b50);
    put16(0);
    put16(0);
    put16(1);
    put16(1);
    put32(centralSize);
    put32(centralAt);
    put16(0);
    return zip;
}

} // namespace reelkeep::test
