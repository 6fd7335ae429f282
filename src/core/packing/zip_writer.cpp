/*
 * Builds the headers of a zip with exactly one entry around data that is already packed; it
 * neither compresses nor encrypts. The size functions tell a caller how much room to leave in
 * front of and behind the data, and the write functions fill exactly that room through a pointer
 * that moves along with each field. Sizes and writers must therefore change together. Both headers
 * get their shared fields from the same helper, so they cannot disagree. FinishOneEntryZip does
 * all of it for data held in one buffer.
 */
#include "packing/zip_writer.h"

#include "common/path_leaf.h"
#include "packing/zip_encryption.h"
#include "packing/zip_format.h"

#include <sys/stat.h>

namespace reelkeep {
namespace {

using namespace zip_format;

// Made by a Unix system, format version 6.3; deflate needs 2.0 to extract, stored 1.0.
constexpr std::uint16_t kMadeBy = (kUnixSystem << 8) | 63;
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsStored = 10;
// This bit and the next describe the deflate level; neither set means a normal one.
constexpr std::uint16_t kFlagMaximum = 0x0002;
constexpr std::uint16_t kFlagFast = 0x0004;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
// DOS attribute byte kept beside the Unix mode, for readers that only know that byte.
constexpr std::uint32_t kDosReadOnly = 0x01;

// Takes the pointer by reference and moves it on, so the order of the calls is the layout of the
// record.
void Put16(std::uint8_t*& at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at += 2;
}

// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
void Put32(std::uint8_t*& at, std::uint32_t value) {
    Put16(at, static_cast<std::uint16_t>(value));
    Put16(at, static_cast<std::uint16_t>(value >> 16));
}

// A name of valid UTF-8 with at least one byte above ASCII is flagged as UTF-8; any other
// name is left to the reader's code page.
bool FlagsAsUtf8(const std::string& name) {
    bool beyondAscii = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The lead byte gives the sequence length. 0xC3 shifted right by 5 is 6, so two bytes; a
        // stray 0xA9 matches no pattern and gives 0, which ends the check with false.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > name.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        }
        beyondAscii = beyondAscii || length > 1;
        i += length;
    }
    return beyondAscii;
}

struct DosStamp {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1; // 1 January 1980, the first day the format counts
};

// Dates before 1980, or that cannot be converted, get the default stamp; dates after 2107 get the
// last one, because the year has only 7 bits.
DosStamp DosStampOf(std::time_t when) {
    DosStamp stamp;
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr || local.tm_year < 80) return stamp;
    if (local.tm_year > 207) { // the last day the format counts
        local.tm_year = 207;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 59;
    }
    // Seconds are halved to fit 5 bits, so odd ones are rounded down: 13:45:31 becomes 0x6DAF and
    // reads back as 13:45:30.
    stamp.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                            (local.tm_sec / 2));
    // Years count from 1980 and months from 1, while tm counts from 1900 and 0: 15 March 2024
    // becomes 0x586F.
    stamp.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) |
                                            ((local.tm_mon + 1) << 5) | local.tm_mday);
    return stamp;
}

// Must equal what PutExtraField writes: 11 bytes for an encrypted entry, none otherwise.
std::size_t ExtraSize(const ZipEntryInfo& entry) {
    return entry.encrypted ? zip_encryption::kExtraSize : 0;
}

std::uint16_t FlagsOf(const ZipEntryInfo& entry, ZipMethod method) {
    std::uint16_t flags = FlagsAsUtf8(entry.name) ? kFlagUtf8 : 0;
    if (entry.encrypted) flags |= kFlagEncrypted;
    if (method == ZipMethod::Deflated) {
        // Levels 8 and up set the maximum bit, 2 and below the fast bit, 3 to 7 neither.
        if (entry.level >= 8) flags |= kFlagMaximum;
        if (entry.level <= 2) flags |= kFlagFast;
    }
    return flags;
}

// The fields the local header and the central directory record share, from the version
// needed on.
void PutCommonFields(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t*& at) {
    const DosStamp stamp = DosStampOf(entry.mtime);
    const std::uint16_t needed = data.method == ZipMethod::Deflated ? kNeedsDeflate : kNeedsStored;
    Put16(at, entry.encrypted ? zip_encryption::kNeeded : needed);
    Put16(at, FlagsOf(entry, data.method));
    Put16(at, entry.encrypted ? zip_encryption::kMethod : static_cast<std::uint16_t>(data.method));
    Put16(at, stamp.time);
    Put16(at, stamp.date);
    Put32(at, entry.encrypted ? 0 : data.crc); // AE-2 leaves the CRC-32 out
    // The field has 32 bits and the name length below 16; larger values would be cut silently, so
    // callers must stay within them.
    Put32(at, static_cast<std::uint32_t>(data.dataSize));
    Put32(at, data.fileSize);
    Put16(at, static_cast<std::uint16_t>(entry.name.size()));
    Put16(at, static_cast<std::uint16_t>(ExtraSize(entry)));
}

// Behind the name: the AE-2 field of an encrypted entry, vendor version 2, vendor "AE",
// strength 3 (AES-256) and the real method.
void PutExtraField(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t*& at) {
    if (!entry.encrypted) return;
    Put16(at, zip_encryption::kExtraId);
    // Counts what follows: version 2, letters 2, strength 1, method 2. The id and this length are
    // not included.
    Put16(at, 7);
    Put16(at, 2);
    *at++ = 'A';
    *at++ = 'E';
    *at++ = 3;
    Put16(at, static_cast<std::uint16_t>(data.method));
}

} // namespace

// Leaves `encrypted` false; a caller that encrypts sets it before asking for any size.
ZipEntryInfo ZipEntryOf(const std::string& path, std::uint32_t mode, std::time_t mtime, int level) {
    ZipEntryInfo entry;
    entry.name = PathLeaf(path);
    entry.mode = mode;
    entry.mtime = mtime;
    entry.level = level;
    return entry;
}

std::size_t ZipLocalHeaderSize(const ZipEntryInfo& entry) {
    return kLocalFixed + entry.name.size() + ExtraSize(entry);
}

std::size_t ZipTrailerSize(const ZipEntryInfo& entry) {
    return kCentralFixed + entry.name.size() + ExtraSize(entry) + kEndRecord;
}

void WriteZipLocalHeader(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t* at) {
    Put32(at, kLocalSignature);
    PutCommonFields(entry, data, at);
    // copy returns the number of bytes copied, which moves the pointer behind the name; no
    // terminating zero is written.
    at += entry.name.copy(reinterpret_cast<char*>(at), entry.name.size());
    PutExtraField(entry, data, at);
}

void WriteZipTrailer(const ZipEntryInfo& entry, const ZipEntryData& data, std::uint8_t* at) {
    // The type is forced to a regular file and only the permission bits are kept, so a mode of 0
    // is still recorded as a file.
    const std::uint32_t mode = S_IFREG | (entry.mode & 07777);
    Put32(at, kCentralSignature);
    Put16(at, kMadeBy);
    PutCommonFields(entry, data, at);
    Put16(at, 0); // comment
    Put16(at, 0); // disk
    Put16(at, 0); // internal attributes
    // The mode goes in the upper half. 0644 gives 0x81A40000; 0444 has no owner write bit and
    // gives 0x81240001.
    Put32(at, (mode << 16) | ((mode & S_IWUSR) ? 0 : kDosReadOnly));
    Put32(at, 0); // the local header's offset
    at += entry.name.copy(reinterpret_cast<char*>(at), entry.name.size());
    PutExtraField(entry, data, at);

    Put32(at, kEndSignature);
    Put16(at, 0);
    Put16(at, 0);
    // The entry count appears twice, for this disk and in total; ReadCentral accepts the zip only
    // if the total is 1.
    Put16(at, 1);
    Put16(at, 1);
    Put32(at, static_cast<std::uint32_t>(kCentralFixed + entry.name.size() + ExtraSize(entry)));
    // Where the central record starts, counted from the start of the zip: 30 + 9 + 1000 = 1039 for
    // a 9-byte name, no encryption and 1000 data bytes.
    Put32(at, static_cast<std::uint32_t>(ZipLocalHeaderSize(entry) + data.dataSize));
    // With no archive comment the end record is the last 22 bytes, so ReadCentral meets it on its
    // first probe.
    Put16(at, 0);
}

void FinishOneEntryZip(const ZipEntryInfo& entry, ZipMethod method, std::uint32_t crc,
                       std::uint32_t fileSize, std::size_t dataSize, ByteBuffer& zip) {
    const ZipEntryData data{method, crc, fileSize, dataSize};
    const std::size_t centralAt = ZipLocalHeaderSize(entry) + dataSize;
    // Resized before the pointers are taken, as the buffer may move. With a 9-byte name and 1000
    // unencrypted bytes the total is 1039 + 46 + 9 + 22 = 1116.
    zip.resize(centralAt + ZipTrailerSize(entry));
    WriteZipLocalHeader(entry, data, zip.data());
    WriteZipTrailer(entry, data, zip.data() + centralAt);
}

} // namespace reelkeep
