#pragma once

#include "common/byte_units.h"
#include "packing/byte_buffer.h"
#include "packing/zip_writer.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep {

class ChunkedDeflater;
class DeflateProbe;
class ZipEntryEncryptor;

// The zip bytes a StreamPacker keeps in memory unless told otherwise; the rest go to its spool
// file.
inline constexpr std::size_t kStreamPackMemory = 64 * kMebibyte;

// How packing a stretch of a file went. Anything but Packed leaves no zip to read and nothing
// in the work directory; the stretch can still go to tape unpacked.
enum class StreamPackResult {
    Packed,      // the zip is ready: ZipSize, ZipCrc32c, ReadZip
    ReadFailed,  // reading the file failed: `readError` says why
    NoRoom,      // the work directory has too little free space for the spool: `message`
    SpoolFailed, // the spool file could not be made or written: `message`
    Cancelled,   // the keep-going callback said stop
};

struct StreamPackOutcome {
    StreamPackResult result = StreamPackResult::Packed;
    int readError = 0;   // the errno of the failed read (ReadFailed)
    bool shrank = false; // the file ended before the stretch did: the rest was packed as zeros
    std::string message; // for NoRoom and SpoolFailed, a text to show as it is
};

// Packs a stretch of an open file of any size (below 4 GiB) into the one-entry zip a
// MemoryPacker makes of the same bytes: the bare name, date and permission bits, deflated or
// stored as MemoryPacker decides. The file is read ahead in chunks of kDeflateChunk while
// earlier chunks are deflated on every core, and their CRC-32 taken there too; the zip is
// kept in memory up to a bound and beyond it in a spool file in the work directory that no
// name leads to, so it goes when the packer closes it. The whole zip exists before it is
// read out, so its size and checksum are known before its first byte goes anywhere.
// Memory stays bounded whatever the stretch: the memory bound, two chunks (read and deflated)
// per slot of the read-ahead and a compressor per thread, at most 16 threads.
// One packer belongs to one thread; throws std::bad_alloc.
class StreamPacker {
  public:
    // The free bytes of a directory; 0 with `freeBytes` set, or an errno.
    using FreeSpaceQuery =
        std::function<int(const std::string& directory, std::uint64_t& freeBytes)>;

    // `level` is clamped to 0..9, 0 storing every stretch; `threads` 0 means one per core.
    // `workDirectory` takes the spool file; `memoryBound` (at least 64 KiB is taken) is how much of
    // a zip stays in memory.
    StreamPacker(int level, std::string workDirectory, std::size_t memoryBound = kStreamPackMemory,
                 unsigned threads = 0);
    ~StreamPacker();
    StreamPacker(const StreamPacker&) = delete;
    StreamPacker& operator=(const StreamPacker&) = delete;

    // How the work directory's free space is found out; statvfs unless replaced.
    void SetFreeSpaceQuery(FreeSpaceQuery query) { freeSpace_ = std::move(query); }

    // Packs `length` bytes (below 2^32 less the zip's own bytes) of `fd` from `offset` on,
    // read with pread, into a zip of one entry named after `path`'s bare name with `mode`'s
    // permission bits and `mtime`; a file that ends early is packed as if zeros followed. The
    // zip of the packer's previous stretch goes first. `keepGoing` is called on this thread
    // every few megabytes (it may pump the window's messages); when it gives false the
    // packing stops as Cancelled. With a `passphrase` the entry is AES-256 encrypted (AE-2),
    // as MemoryPacker encrypts it.
    StreamPackOutcome Pack(int fd, const std::string& path, std::uint32_t mode, std::time_t mtime,
                           std::uint64_t offset, std::uint32_t length,
                           const std::function<bool()>& keepGoing,
                           const std::string* passphrase = nullptr);

    // After Packed: the zip's size, the CRC-32C of all its bytes and whether its data is
    // deflated (otherwise stored).
    std::uint64_t ZipSize() const { return zipSize_; }
    std::uint32_t ZipCrc32c() const { return zipCrc32c_; }
    bool Deflated() const { return deflated_; }

    // Gives the zip's next bytes, up to `max`, from its first on: the number given, fewer than
    // `max` only at its end, 0 behind it; -1 with errno set when the spool cannot be read back.
    ssize_t ReadZip(std::uint8_t* out, std::size_t max);

    // Lets the zip go (its spool file too) before the next Pack would.
    void Discard();

  private:
    struct Chunk;
    enum class Attempt { Done, Stored, Stop };

    // Packs the stretch once, deflated or stored; Stored when deflating it did not pay after
    // all, Stop when `outcome` says why it ended. Done fills in all of `data` but the file size.
    Attempt PackAttempt(int fd, const std::string& path, std::uint64_t offset, std::uint32_t length,
                        bool deflate, const std::function<bool()>& keepGoing,
                        StreamPackOutcome& outcome, ZipEntryData& data);
    // Reads `size` bytes of the file at `at` into `into`, zeros behind its end; false when the
    // read failed.
    bool ReadChunk(int fd, std::uint64_t at, std::uint8_t* into, std::size_t size,
                   StreamPackOutcome& outcome);
    // Adds zip bytes behind those there: to memory up to its bound, the rest to the spool.
    bool Append(const std::uint8_t* data, std::size_t size, StreamPackOutcome& outcome);
    bool OpenSpool(StreamPackOutcome& outcome);

    int level_;
    std::string workDirectory_;
    std::size_t memoryBound_;
    std::unique_ptr<ChunkedDeflater> deflater_;
    std::unique_ptr<DeflateProbe> probe_;
    std::unique_ptr<ZipEntryEncryptor> encryptor_; // of the zip being made, when encrypted
    FreeSpaceQuery freeSpace_;
    std::vector<ByteBuffer> inputs_;  // one per slot of the read-ahead
    std::vector<ByteBuffer> outputs_; // the same

    // The zip being made, then read out.
    std::string path_;            // the packed file, for the messages
    std::uint64_t spoolNeed_ = 0; // the most the spool may take of this zip
    ByteBuffer memory_;
    int spool_ = -1;
    std::uint64_t spoolSize_ = 0;
    std::uint32_t spoolCrc32c_ = 0;
    std::uint64_t zipSize_ = 0;
    std::uint32_t zipCrc32c_ = 0;
    bool deflated_ = false;
    std::uint64_t readAt_ = 0;
};

} // namespace reelkeep
