/*
 * Unpacks a one-entry zip from a buffer, working from its end: the end record leads to the central
 * directory entry, and that leads to the local header and the data. Sizes, method and times are
 * taken from the central entry; the local header serves only to find where the data begins. An
 * encrypted entry is decrypted into a buffer of the unpacker and authenticated before anything is
 * inflated or copied out. Failures come back as text, and an empty string means success. The
 * decompressor and that buffer are reused from call to call, so calls on one unpacker must not
 * overlap.
 */
#include "packing/memory_unpacker.h"

#include "packing/soft_compression.h"
#include "packing/zip_encryption.h"
#include "packing/zip_format.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace reelkeep {
namespace {

using namespace zip_format;

// The end record keeps its comment's length in 16 bits, so no comment is longer.
constexpr std::size_t kLongestComment = 65535;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
// A size or offset of all ones says the real one is in a 64-bit extra field.
constexpr std::uint32_t kSixtyFourBit = 0xFFFFFFFF;

// Zip numbers are little-endian and may stand at odd addresses, so they are put together byte by
// byte: 0x50 0x4B gives 0x4B50.
std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* at) {
    return Get16(at) | (static_cast<std::uint32_t>(Get16(at + 2)) << 16);
}

// The umask can only be read by setting it, so it is put back at once.
mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The end record: searched backwards, since a comment may follow it.
const std::uint8_t* FindEndRecord(const std::uint8_t* zip, std::size_t size) {
    if (size < kEndRecord) return nullptr;
    // The lowest place a record can start at. With a 22-byte record and 70000 bytes that is 70000
    // - 22 - 65535 = 4443.
    const std::size_t lowest =
        size - kEndRecord > kLongestComment ? size - kEndRecord - kLongestComment : 0;
    // The test comes before the decrement, so `lowest` itself is still tried and the body never
    // sees an index wrapped below 0.
    for (std::size_t at = size - kEndRecord + 1; at-- > lowest;) {
        if (Get32(zip + at) == kEndSignature) return zip + at;
    }
    return nullptr;
}

// Date 0x5A21 is year 45, month 1, day 1: 1 January 2025, as DOS counts from 1980 and tm_year from
// 1900. Time 0x6C4F is 13:34:30, its seconds kept in steps of two. An all-zero date is no error:
// mktime carries month -1 and day 0 back to 30 November 1979.
std::time_t DosStampTime(std::uint16_t time, std::uint16_t date) {
    std::tm local{};
    local.tm_isdst = -1;
    local.tm_year = ((date >> 9) & 127) + 80;
    local.tm_mon = ((date >> 5) & 15) - 1;
    local.tm_mday = date & 31;
    local.tm_hour = (time >> 11) & 31;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time << 1) & 62;
    return std::mktime(&local);
}

// The AE-x extra field of an encrypted entry.
struct AesField {
    std::uint16_t version = 0; // 1 AE-1 (with CRC-32), 2 AE-2
    std::uint8_t strength = 0; // 3 AES-256
    std::uint16_t method = 0;  // the real method
};

// Walks the extra field's blocks, each a 2-byte id and a 2-byte length before its content. `field`
// is written only when true is returned.
bool FindAesField(const std::uint8_t* extra, std::size_t size, AesField& field) {
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint16_t id = Get16(extra + at);
        const std::uint16_t length = Get16(extra + at + 2);
        if (at + 4 + length > size) return false;
        // Seven bytes are the least that hold version (2), "AE" (2), strength (1) and method (2).
        if (id == zip_encryption::kExtraId && length >= 7 && extra[at + 6] == 'A' &&
            extra[at + 7] == 'E') {
            field.version = Get16(extra + at + 4);
            field.strength = extra[at + 8];
            field.method = Get16(extra + at + 9);
            return true;
        }
        // The step is at least 4, so an empty block cannot stall the walk.
        at += 4 + length;
    }
    return false;
}

} // namespace

std::time_t ZipDosTime(std::uint16_t time, std::uint16_t date) {
    return DosStampTime(time, date);
}

mode_t UnpackedFileMode(std::uint8_t system, std::uint32_t externalAttributes) {
    mode_t mode = 0666 & ~CurrentUmask();
    // The Unix mode is the upper half: 0x81240000 holds 0100444, which gives 0444 here and 0644
    // once the owner's write bit is added.
    if (system == kUnixSystem && (externalAttributes >> 16) != 0)
        mode = static_cast<mode_t>((externalAttributes >> 16) & 0777);
    return mode | S_IWUSR;
}

MemoryUnpacker::MemoryUnpacker() : decompressor_(libdeflate_alloc_decompressor()) {
    if (decompressor_ == nullptr) throw std::bad_alloc();
}

MemoryUnpacker::~MemoryUnpacker() {
    libdeflate_free_decompressor(decompressor_);
}

std::string MemoryUnpacker::Unpack(const std::uint8_t* zip, std::size_t size, UnpackedEntry& entry,
                                   std::uint64_t largestFile, const std::string* passphrase) {
    const std::uint8_t* end = FindEndRecord(zip, size);
    if (end == nullptr) return "not a zip archive";
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return "archive spans disks";
    if (Get16(end + 8) != 1 || Get16(end + 10) != 1) return "not one entry";
    const std::size_t endAt = static_cast<std::size_t>(end - zip);
    const std::uint32_t centralSize = Get32(end + 12);
    const std::uint32_t centralAt = Get32(end + 16);
    // The order matters: the subtraction cannot wrap once `centralAt` is known not to pass
    // `endAt`.
    if (centralAt > endAt || centralSize > endAt - centralAt || centralSize < kCentralFixed)
        return "central directory out of place";

    const std::uint8_t* central = zip + centralAt;
    if (Get32(central) != kCentralSignature) return "central directory damaged";
    const std::uint8_t system = central[5];
    const std::uint16_t flags = Get16(central + 8);
    std::uint16_t method = Get16(central + 10);
    const std::uint16_t dosTime = Get16(central + 12);
    const std::uint16_t dosDate = Get16(central + 14);
    const std::uint32_t crc = Get32(central + 16);
    const std::uint32_t packedSize = Get32(central + 20);
    const std::uint32_t fileSize = Get32(central + 24);
    const std::uint16_t nameLength = Get16(central + 28);
    const std::uint32_t attributes = Get32(central + 38);
    const std::uint32_t localAt = Get32(central + 42);
    if (kCentralFixed + nameLength > centralSize) return "central directory damaged";
    if (packedSize == kSixtyFourBit || fileSize == kSixtyFourBit || localAt == kSixtyFourBit)
        return "64-bit entry";
    AesField aes;
    // An encrypted entry's method field only says that it is AES; the extra field holds the real
    // method, which replaces it below. The extra field's extent is checked before FindAesField
    // reads it.
    if (flags & kFlagEncrypted) {
        const std::size_t extraLength = Get16(central + 30);
        if (method != zip_encryption::kMethod ||
            kCentralFixed + nameLength + extraLength > centralSize ||
            !FindAesField(central + kCentralFixed + nameLength, extraLength, aes))
            return "encrypted entry of a kind not supported";
        if (aes.strength != 3 || (aes.version != 1 && aes.version != 2))
            return "encryption strength not supported";
        if (passphrase == nullptr) return "encrypted entry, and no passphrase given";
        method = aes.method;
    }
    if (method != 0 && method != 8) return "compression method not supported";
    if (fileSize >= kPackSizeLimit) return "entry too large";
    // Refused before the output buffer is sized, so a false size in the header costs no memory.
    if (fileSize > largestFile) return "entry too large for memory";

    // The entry's name says nothing the record's header does not: whatever its encoding or
    // directory, the data is the record's file. Only a directory entry holds no file.
    if (nameLength > 0 && central[kCentralFixed + nameLength - 1] == '/')
        return "a directory entry";

    if (localAt > centralAt || centralAt - localAt < kLocalFixed)
        return "local header out of place";
    const std::uint8_t* local = zip + localAt;
    if (Get32(local) != kLocalSignature) return "local header damaged";
    // The local header's own name and extra lengths count here, as they may differ from the
    // central entry's.
    const std::size_t dataAt = localAt + kLocalFixed + Get16(local + 26) + Get16(local + 28);
    if (dataAt > centralAt || packedSize > centralAt - dataAt) return "entry data truncated";
    const std::uint8_t* data = zip + dataAt;
    std::size_t dataSize = packedSize;
    if (flags & kFlagEncrypted) {
        using namespace zip_encryption;
        if (packedSize < kOverhead) return "entry data truncated";
        // What is left without salt and verifier in front and authentication code behind: for
        // AES-256 16 + 2 + 10 bytes, so 100 packed bytes hold 72 of data.
        dataSize = packedSize - kOverhead;
        ZipEntryDecryptor decryptor(*passphrase, data);
        // The verifier has only two bytes, so about one wrong passphrase in 65536 passes it; the
        // authentication code below stops that one.
        if (!decryptor.VerifierMatches(data + kSaltSize)) return "wrong passphrase";
        decrypted_.resize(dataSize);
        // Decryption works in place, so it gets a copy and the caller's zip stays unchanged.
        std::copy_n(data + kPreambleSize, dataSize, decrypted_.data());
        decryptor.Decrypt(decrypted_.data(), dataSize);
        if (!decryptor.Authentic(data + kPreambleSize + dataSize))
            return "authentication code does not match";
        data = decrypted_.data();
    }

    // From here on `entry` is changed: a later failure leaves its data overwritten, but its mode
    // and time as they were.
    entry.data.resize(fileSize);
    if (method == 0) {
        if (dataSize != fileSize) return "stored size does not match";
        std::copy_n(data, fileSize, entry.data.data());
    } else {
        std::size_t got = 0;
        const auto result = libdeflate_deflate_decompress(decompressor_, data, dataSize,
                                                          entry.data.data(), fileSize, &got);
        // Data that inflates to less than the buffer also counts as success for libdeflate, so the
        // length is compared too.
        if (result != LIBDEFLATE_SUCCESS || got != fileSize) return "compressed data damaged";
    }
    // AE-2 leaves the CRC-32 out: its authentication code stands for it.
    const bool crcKept = !(flags & kFlagEncrypted) || aes.version == 1;
    if (crcKept && libdeflate_crc32(0, entry.data.data(), fileSize) != crc) return "CRC error";
    entry.mode = UnpackedFileMode(system, attributes);
    entry.mtime = ZipDosTime(dosTime, dosDate);
    return {};
}

} // namespace reelkeep
