// The zip work file's AES encrypted entry, extracted here rather than by the zip library: the
// library of the systems we build on takes the zero CRC-32 of an AE-2 entry for a wrong one.
// The entry is decrypted and inflated as it is read, in pieces, whatever its size; the copy
// goes to its place only once its authentication code has matched.
#include "packing/zip_file_decryption.h"

#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "packing/byte_buffer.h"
#include "packing/memory_unpacker.h"
#include "packing/soft_compression.h"
#include "packing/zip_encryption.h"
#include "packing/zip_format.h"
#include "shell/busy_cursor.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using namespace zip_format;

// Each read, decrypt and inflate step handles at most one mebibyte, so the memory CopyOut needs
// does not grow with the entry.
constexpr std::size_t kPiece = 1 << 20;
// The end record and the one entry's central record stand within this many last bytes.
constexpr std::size_t kTailBytes = 3 * 65536 + 256;

// Zip numbers are little-endian. Building them byte by byte works at odd addresses and on any
// host: bytes 50 4b give 0x4b50.
std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The high half is widened before the shift, since as a plain int a value from 0x8000 on would not
// fit once moved up 16 bits.
std::uint32_t Get32(const std::uint8_t* at) {
    return Get16(at) | (static_cast<std::uint32_t>(Get16(at + 2)) << 16);
}

// What the central directory says of the one entry.
struct EncryptedEntry {
    std::uint8_t system = 0;
    std::uint16_t method = 0; // the real one
    // 1 or 2 once ReadCentral has accepted the entry; CopyOut compares the CRC-32 for version 1
    // alone.
    std::uint16_t version = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    // Counts the salt, the verifier and the authentication code as well as the encrypted bytes.
    std::uint32_t packedSize = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t attributes = 0;
    std::uint32_t localAt = 0;
};

// Reads the central directory: nothing when the entry is not encrypted (or the zip is no zip
// this reading knows: the zip library's extraction then says what is wrong); otherwise the
// entry, or `problem` set.
std::optional<EncryptedEntry> ReadCentral(int fd, std::uint64_t size, std::string& problem) {
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes));
    // File offset of the first tail byte; subtracting it turns an archive offset into an index in
    // `tail`. In a zip of 1,000,000 bytes base is 803,136, so a central record at 999,900 is at
    // index 196,764.
    const std::uint64_t base = size - tailSize;
    ByteBuffer tail(tailSize);
    if (tailSize < kEndRecord || ReadFully(fd, tail.data(), tailSize, base) != 0) return {};
    // Searches backwards from the last place where a whole end record fits. When the signature is
    // nowhere, `end` is decremented past zero and wraps to the largest value, which the next test
    // catches through `end > tailSize` before it reads anything.
    std::size_t end = tailSize - kEndRecord + 1;
    while (end-- > 0 && Get32(tail.data() + end) != kEndSignature) {
    }
    if (end > tailSize || Get16(tail.data() + end + 10) != 1) return {};
    const std::uint64_t centralAt = Get32(tail.data() + end + 16);
    // The first test keeps the subtraction from wrapping; the second keeps the fixed part of the
    // central record in front of the end record.
    if (centralAt < base || centralAt - base + kCentralFixed > end) return {};
    const std::uint8_t* central = tail.data() + (centralAt - base);
    if (Get32(central) != kCentralSignature || !(Get16(central + 8) & 1)) return {};
    const std::size_t nameLength = Get16(central + 28);
    const std::size_t extraLength = Get16(central + 30);
    // The name and extra lengths come from the file, so they are checked before either field is
    // touched.
    if (centralAt - base + kCentralFixed + nameLength + extraLength > end) return {};

    EncryptedEntry entry;
    const std::uint8_t* extra = central + kCentralFixed + nameLength;
    bool found = false;
    // Walks the extra fields, each a 2-byte id, a 2-byte length and then that many bytes. A length
    // that runs past the area ends the walk.
    for (std::size_t at = 0; at + 4 <= extraLength;) {
        const std::size_t length = Get16(extra + at + 2);
        if (at + 4 + length > extraLength) break;
        // Offsets count from the field's id: version at 4, the letters at 6 and 7, strength at 8,
        // real method at 9. The last byte read is at 10, hence the demand for 7 bytes behind the
        // 4-byte head.
        if (Get16(extra + at) == zip_encryption::kExtraId && length >= 7 && extra[at + 6] == 'A' &&
            extra[at + 7] == 'E') {
            entry.version = Get16(extra + at + 4);
            if (extra[at + 8] != 3 || (entry.version != 1 && entry.version != 2)) {
                // The entry goes back half filled; callers must look at `problem` before using its
                // fields.
                problem = "encryption strength not supported";
                return entry;
            }
            entry.method = Get16(extra + at + 9);
            found = true;
            break;
        }
        at += 4 + length;
    }
    // The header's own method field merely marks the entry as AES encrypted; how the data was
    // packed stands in the extra field.
    if (!found || Get16(central + 10) != zip_encryption::kMethod) {
        problem = "encrypted entry of a kind not supported";
        return entry;
    }
    // This and the two checks below do not return, so when several apply the last one set is
    // reported.
    if (entry.method != 0 && entry.method != 8) problem = "compression method not supported";
    entry.system = central[5];
    entry.dosTime = Get16(central + 12);
    entry.dosDate = Get16(central + 14);
    entry.crc = Get32(central + 16);
    entry.packedSize = Get32(central + 20);
    entry.fileSize = Get32(central + 24);
    entry.attributes = Get32(central + 38);
    entry.localAt = Get32(central + 42);
    if (entry.fileSize >= kPackSizeLimit) problem = "entry too large";
    if (nameLength > 0 && central[kCentralFixed + nameLength - 1] == '/')
        problem = "a directory entry";
    return entry;
}

// Decrypts and inflates the entry's data at `dataAt` into `out`; the problem, empty on success.
std::string CopyOut(Host& host, int zip, std::uint64_t dataAt, const EncryptedEntry& entry,
                    const std::string& passphrase, int out) {
    using namespace zip_encryption;
    // Also keeps the subtraction that sets `left` from wrapping below zero.
    if (entry.packedSize < kOverhead) return "entry data truncated";
    std::uint8_t preamble[kPreambleSize];
    if (ReadFully(zip, preamble, sizeof preamble, dataAt) != 0) return "entry data truncated";
    ZipEntryDecryptor decryptor(passphrase, preamble);
    // A cheap early refusal before any data is read. The verifier is short, so a wrong passphrase
    // can pass it by chance; the authentication code then settles the matter.
    if (!decryptor.VerifierMatches(preamble + kSaltSize)) return "wrong passphrase";

    z_stream inflater{};
    // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
    if (entry.method == 8 && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return "out of memory";
    // Releases zlib's state on every return below. A stored entry never initialized the stream, so
    // `used` keeps inflateEnd away from it.
    struct InflaterEnd {
        z_stream& stream;
        bool used;
        ~InflaterEnd() {
            if (used) inflateEnd(&stream);
        }
    } inflaterEnd{inflater, entry.method == 8};

    ByteBuffer piece(kPiece);
    ByteBuffer plain(entry.method == 8 ? kPiece : 0);
    std::uint64_t at = dataAt + kPreambleSize;
    std::uint64_t left = entry.packedSize - kOverhead;
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Stored data has no end mark of its own, so it counts as ended from the start and the final
    // check rests on the size.
    bool streamEnded = entry.method == 0;
    for (std::size_t count = 1; left > 0; ++count) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        if (ReadFully(zip, piece.data(), size, at) != 0) return "entry data truncated";
        // All pieces pass through the decryptor in file order, even those behind the end of the
        // deflate stream, before Authentic is asked.
        decryptor.Decrypt(piece.data(), size);
        at += size;
        left -= size;
        // Takes plain bytes from both methods. The size is tested before the write, so data that
        // inflates beyond the declared size stops there instead of filling the disk.
        auto put = [&](const std::uint8_t* data, std::size_t length) -> std::string {
            written += length;
            if (written > entry.fileSize) return "entry larger than it says";
            crc = crc32(crc, data, static_cast<uInt>(length));
            const int error = WriteAll(out, data, length);
            return error == 0 ? std::string() : SystemErrorText(error);
        };
        if (entry.method == 0) {
            if (const std::string problem = put(piece.data(), size); !problem.empty())
                return problem;
        } else {
            inflater.next_in = piece.data();
            inflater.avail_in = static_cast<uInt>(size);
            while (inflater.avail_in > 0 && !streamEnded) {
                inflater.next_out = plain.data();
                inflater.avail_out = static_cast<uInt>(plain.size());
                const int result = inflate(&inflater, Z_NO_FLUSH);
                if (result != Z_OK && result != Z_STREAM_END) return "compressed data damaged";
                streamEnded = result == Z_STREAM_END;
                if (const std::string problem =
                        put(plain.data(), plain.size() - inflater.avail_out);
                    !problem.empty())
                    return problem;
            }
        }
        // Once per 100 pieces, that is per 100 MiB of entry data.
        if (count % 100 == 0) PumpMessages(host, 1);
    }
    // `at` now stands right behind the encrypted bytes, where the authentication code begins. What
    // was written so far is unconfirmed until it matches; the caller discards the file on any
    // returned problem.
    std::uint8_t mac[kMacSize];
    if (ReadFully(zip, mac, sizeof mac, at) != 0) return "entry data truncated";
    if (!decryptor.Authentic(mac)) return "authentication code does not match";
    if (!streamEnded || written != entry.fileSize) return "size does not match the archive";
    // AE-2 leaves the CRC-32 out: the authentication code stands for it.
    if (entry.version == 1 && crc != entry.crc) return "CRC error";
    return {};
}

} // namespace

std::optional<std::string> ExtractEncryptedZipFile(Host& host, const std::string& zipPath,
                                                   const std::string& passphrase,
                                                   const std::string& workDir,
                                                   const std::string& target) {
    const FileDescriptor zip(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (zip.get() < 0 || ::fstat(zip.get(), &st) != 0) return std::nullopt;
    std::string problem;
    const auto entry = ReadCentral(zip.get(), static_cast<std::uint64_t>(st.st_size), problem);
    if (!entry) return std::nullopt;
    if (!problem.empty()) return problem;
    if (passphrase.empty()) return std::string("encrypted entry, and no passphrase given");

    std::uint8_t local[kLocalFixed];
    if (ReadFully(zip.get(), local, sizeof local, entry->localAt) != 0 ||
        Get32(local) != kLocalSignature)
        return std::string("local header damaged");
    // The lengths come from the local header, whose extra field may differ in size from the
    // central one. With a header at 0, a 9-byte name and an 11-byte extra field, data starts at
    // 50.
    const std::uint64_t dataAt =
        std::uint64_t{entry->localAt} + kLocalFixed + Get16(local + 26) + Get16(local + 28);

    // No separator is added, so `workDir` must end in a slash for the file to land inside it. The
    // rename below also needs it on the same file system as `target`.
    std::string temporary = workDir + ".unpack-XXXXXX";
    // Fills in the X's in place, so `temporary` holds the real name for the rename and the unlink.
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) return SystemErrorText(errno);
    problem = CopyOut(host, zip.get(), dataAt, *entry, passphrase, out);
    if (problem.empty() && ::fchmod(out, UnpackedFileMode(entry->system, entry->attributes)) != 0)
        problem = SystemErrorText(errno);
    if (problem.empty()) {
        // Set after the last write, which would otherwise move the modification time again. The
        // access time is left as it is.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {ZipDosTime(entry->dosTime, entry->dosDate), 0}};
        if (::futimens(out, times) != 0) problem = SystemErrorText(errno);
    }
    // Close can report a late write error, so it comes before the rename; an earlier problem keeps
    // precedence.
    if (::close(out) != 0 && problem.empty()) problem = SystemErrorText(errno);
    if (problem.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)
        problem = SystemErrorText(errno);
    if (!problem.empty()) ::unlink(temporary.c_str());
    return problem;
}

} // namespace reelkeep
