/*
 * Packs a stretch of an open file into a one-entry zip, kept in memory up to a bound and beyond it
 * in a spool file without a name. Pack leaves room for the local header, has PackAttempt add the
 * data, appends the trailer and fills in the header last, when sizes and CRC are known. Worker
 * threads take checksums and deflate chunks, while the calling thread reads, encrypts and appends
 * them in file order. ReadZip then hands out the finished zip from front to back, until Discard or
 * the next Pack drops it.
 */
#include "packing/stream_packer.h"

#include "common/crc32c.h"
#include "common/errors.h"
#include "common/full_io.h"
#include "common/ordered_work_queue.h"
#include "packing/chunked_deflate.h"
#include "packing/zip_encryption.h"
#include "packing/zip_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace reelkeep {
namespace {

// More threads than this gain little on one file and cost a compressor each.
constexpr unsigned kMostThreads = 16;
// Chunks read ahead for every thread, so no thread waits for the reading.
constexpr std::size_t kSlotsPerThread = 4;
// The keep-going callback is asked after this many chunks.
constexpr std::size_t kChunksPerCall = 4;
// The least memory bound taken: the local header has to fit.
constexpr std::size_t kLeastMemoryBound = 64 * 1024;

// Returns 0 or an errno value. It counts f_bavail, the blocks open to unprivileged users, in units
// of f_frsize.
int StatvfsFreeSpace(const std::string& directory, std::uint64_t& freeBytes) {
    struct statvfs fs {};
    if (::statvfs(directory.c_str(), &fs) != 0) return errno;
    freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
}

// "1,234": a count with its thousands set apart.
std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Goes from right to left, so a comma put in does not move the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// The directory as the user names it: without a trailing "/".
std::string DirectoryText(std::string directory) {
    // The root directory "/" stays as it is.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

} // namespace

// One chunk of the stretch on its way through the threads.
struct StreamPacker::Chunk {
    // Points into the slot's buffer in `inputs_`, which outlives the queue.
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool last = false;
    bool deflate = false;
    std::uint8_t* out = nullptr; // ChunkCapacity() bytes
    // Filled by the thread: the deflated length (0 when deflating failed) and the CRC-32.
    std::size_t packed = 0;
    // Taken of the plain bytes, before any encryption.
    std::uint32_t crc = 0;
    // What deflating threw on a worker thread; the thread that called Pack throws it again.
    std::exception_ptr error;
};

// Level 0 still sets up a deflater, at level 1, because its thread count also sizes the queue and
// the slots; Pack then deflates nothing. hardware_concurrency may return 0, hence the least of one
// thread.
StreamPacker::StreamPacker(int level, std::string workDirectory, std::size_t memoryBound,
                           unsigned threads)
    : level_(std::clamp(level, 0, 9)), workDirectory_(std::move(workDirectory)),
      memoryBound_(std::max(memoryBound, kLeastMemoryBound)),
      deflater_(std::make_unique<ChunkedDeflater>(
          DeflateLevelFor(std::max(level_, 1)),
          std::min(kMostThreads,
                   threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())))),
      probe_(std::make_unique<DeflateProbe>()), freeSpace_(StatvfsFreeSpace) {}

StreamPacker::~StreamPacker() {
    Discard();
}

// Returns to the empty state, in which ReadZip gives 0 bytes. Closing the spool file also frees
// its disk space, as no name leads to it. The chunk buffers stay for the next Pack.
void StreamPacker::Discard() {
    if (spool_ >= 0) ::close(spool_);
    spool_ = -1;
    spoolSize_ = 0;
    ByteBuffer().swap(memory_);
    zipSize_ = 0;
    zipCrc32c_ = 0;
    deflated_ = false;
    readAt_ = 0;
    encryptor_.reset();
}

// Any result but success leaves no zip behind: the early returns discard first. If an exception
// leaves this method, the next Pack or the destructor clears up what remains.
StreamPackOutcome StreamPacker::Pack(int fd, const std::string& path, std::uint32_t mode,
                                     std::time_t mtime, std::uint64_t offset, std::uint32_t length,
                                     const std::function<bool()>& keepGoing,
                                     const std::string* passphrase) {
    Discard();
    path_ = path;
    ZipEntryInfo entry = ZipEntryOf(path, mode, mtime, level_);
    entry.encrypted = passphrase != nullptr;
    const std::size_t headerSize = ZipLocalHeaderSize(entry);
    // The most the zip can take, as data that does not shrink is stored.
    const std::uint64_t zipBound = headerSize + std::uint64_t{length} + ZipTrailerSize(entry) +
                                   (entry.encrypted ? zip_encryption::kOverhead : 0);
    // What may have to go to disk: a zip of at most 250 MiB with a bound of 100 MiB needs 150 MiB.
    // OpenSpool checks the free space against it.
    spoolNeed_ = zipBound > memoryBound_ ? zipBound - memoryBound_ : 0;
    memory_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(zipBound, memoryBound_)));
    // Made once, since the thread count never changes: 2 threads give 8 slots.
    if (inputs_.empty()) {
        const std::size_t slots = kSlotsPerThread * deflater_->Threads();
        inputs_.resize(slots);
        outputs_.resize(slots);
    }

    StreamPackOutcome outcome;
    ZipEntryData data;
    // Data that deflate does not bring below its size is stored after all, as MemoryPacker
    // does; that is known only at its end, or once it has grown as large as the stretch.
    bool deflate = length > 0 && level_ > 0;
    // At most two rounds: PackAttempt returns Stored only while deflating, and the second round
    // does not deflate.
    for (;;) {
        // Zeros hold the local header's place until it is written at the end. All else is appended
        // behind them, so the header has to lie in memory and not in the spool file.
        memory_.assign(headerSize, 0);
        if (spool_ >= 0) ::close(spool_);
        spool_ = -1;
        spoolSize_ = 0;
        spoolCrc32c_ = 0;
        data = {};
        if (entry.encrypted) {
            // A salt of its own for every attempt: no key stream is used twice.
            encryptor_ = std::make_unique<ZipEntryEncryptor>(*passphrase);
            const auto& preamble = encryptor_->Preamble();
            memory_.insert(memory_.end(), preamble.begin(), preamble.end());
        }
        const Attempt attempt =
            PackAttempt(fd, path, offset, length, deflate, keepGoing, outcome, data);
        if (attempt == Attempt::Done) break;
        if (attempt == Attempt::Stop) {
            Discard();
            return outcome;
        }
        deflate = false;
    }
    data.fileSize = length;
    deflated_ = data.method == ZipMethod::Deflated;
    // The authentication code follows the data directly, so it goes in before the trailer. The
    // overhead added to the data's size covers the salt and verifier too, which went into memory
    // before the attempt.
    if (encryptor_) {
        const auto mac = encryptor_->Finish();
        encryptor_.reset();
        if (!Append(mac.data(), mac.size(), outcome)) {
            Discard();
            return outcome;
        }
        data.dataSize += zip_encryption::kOverhead;
    }

    ByteBuffer trailer(ZipTrailerSize(entry));
    WriteZipTrailer(entry, data, trailer.data());
    if (!Append(trailer.data(), trailer.size(), outcome)) {
        Discard();
        return outcome;
    }
    // Has to come before the checksum below, which covers the header's bytes.
    WriteZipLocalHeader(entry, data, memory_.data());
    zipSize_ = memory_.size() + spoolSize_;
    // The spooled part was summed while it was written, so combining the two sums saves reading
    // the file again.
    zipCrc32c_ = Crc32cCombine(Crc32c(0, memory_.data(), memory_.size()), spoolCrc32c_, spoolSize_);
    readAt_ = 0;
    return outcome;
}

// Makes one pass over the stretch. Done fills `data`; Stored asks for another pass without
// deflating; Stop means the reason is in `outcome`. An empty stretch has no chunks and is Done at
// once, as stored.
StreamPacker::Attempt StreamPacker::PackAttempt(int fd, const std::string& path,
                                                std::uint64_t offset, std::uint32_t length,
                                                bool deflate,
                                                const std::function<bool()>& keepGoing,
                                                StreamPackOutcome& outcome, ZipEntryData& data) {
    // A second attempt reads the file anew, so it finds out for itself whether the file is too
    // short.
    outcome.shrank = false;
    // Rounds up, so two and a half chunks count as three; the sum is made in std::size_t because a
    // length near 4 GiB would overflow 32 bits.
    const std::size_t chunks = (std::size_t{length} + kDeflateChunk - 1) / kDeflateChunk;
    const std::size_t slots = inputs_.size();
    const std::size_t capacity = deflater_->ChunkCapacity();
    OrderedWorkQueue<Chunk> queue(
        slots, deflater_->Threads(), [this](Chunk& chunk, unsigned thread) {
            // Runs on the worker threads and changes only its own chunk and the compressor of its
            // thread number. The checksum is needed for stored chunks as well.
            chunk.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, chunk.data, chunk.size));
            if (!chunk.deflate) return;
            try {
                chunk.packed =
                    deflater_->DeflateChunk(thread, chunk.data, chunk.size, chunk.last, chunk.out);
            } catch (...) {
                chunk.error = std::current_exception();
            }
        });

    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::size_t handed = 0;
    for (std::size_t taken = 0; taken < chunks; ++taken) {
        // Reads ahead into every free slot while the chunks handed over are being deflated.
        while (handed < chunks && !queue.Full()) {
            // Buffers are used in turn: with 8 slots chunk 8 takes the buffer of chunk 0, which
            // has been released by then, or the queue would be full.
            const std::size_t slot = handed % slots;
            const std::size_t size =
                std::min<std::size_t>(kDeflateChunk, length - handed * kDeflateChunk);
            inputs_[slot].resize(kDeflateChunk);
            if (!ReadChunk(fd, offset + handed * kDeflateChunk, inputs_[slot].data(), size,
                           outcome))
                return Attempt::Stop;
            // Settled once, before the first chunk is handed over, so that all chunks of an
            // attempt go the same way.
            if (handed == 0 && deflate)
                deflate = probe_->WorthDeflating(path, inputs_[slot].data(), length);
            if (deflate) outputs_[slot].resize(capacity);
            Chunk& chunk = queue.Free();
            // Clears the length, checksum and error left from the slot's last use.
            chunk = Chunk{};
            chunk.data = inputs_[slot].data();
            chunk.size = size;
            chunk.last = handed + 1 == chunks;
            chunk.deflate = deflate;
            chunk.out = outputs_[slot].data();
            queue.HandOver();
            ++handed;
        }
        queue.AwaitDone(1);
        Chunk& chunk = *queue.Ready();
        if (chunk.error) std::rethrow_exception(chunk.error);
        // Joins the chunks' separate checksums into that of the whole stretch; this needs the
        // length of the later piece and the chunks in file order.
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, chunk.crc, static_cast<z_off_t>(chunk.size)));
        bool appended = true;
        if (deflate) {
            // Gives up as soon as the sum reaches the stretch's length: for 1,000,000 bytes, at
            // the chunk that brings it to 1,000,000, without deflating to the end first.
            packed += chunk.packed;
            // Deflated data as large as the stretch would only cost the reader time.
            if (chunk.packed == 0 || packed >= length) return Attempt::Stored;
            // Encrypted here and not on the workers, because one encryptor runs through the whole
            // entry and needs the bytes in order.
            if (encryptor_) encryptor_->Encrypt(chunk.out, chunk.packed);
            appended = Append(chunk.out, chunk.packed, outcome);
        } else {
            if (encryptor_) encryptor_->Encrypt(chunk.data, chunk.size);
            appended = Append(chunk.data, chunk.size, outcome);
        }
        // Only after the append: once released, the slot's buffers may be filled with a later
        // chunk.
        queue.Release();
        if (!appended) return Attempt::Stop;
        // Not asked after the last chunk, when the work is done anyway: 8 chunks ask once, after
        // the fourth.
        if ((taken + 1) % kChunksPerCall == 0 && taken + 1 < chunks && !keepGoing()) {
            outcome.result = StreamPackResult::Cancelled;
            return Attempt::Stop;
        }
    }
    data.method = deflate ? ZipMethod::Deflated : ZipMethod::Stored;
    data.crc = crc;
    // Without the encryption overhead, which Pack adds.
    data.dataSize = static_cast<std::size_t>(deflate ? packed : length);
    return Attempt::Done;
}

// Fills `size` bytes or reports the read error. A file that ends early is no failure: `shrank` is
// set, and for the rest of the attempt later chunks are zeros without another read.
bool StreamPacker::ReadChunk(int fd, std::uint64_t at, std::uint8_t* into, std::size_t size,
                             StreamPackOutcome& outcome) {
    std::size_t got = 0;
    while (!outcome.shrank && got < size) {
        // pread may give fewer bytes than asked for, so it goes on from where it stopped; 0 bytes
        // means the file's end.
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome.result = StreamPackResult::ReadFailed;
            outcome.readError = errno;
            return false;
        }
        if (n == 0) outcome.shrank = true;
        got += static_cast<std::size_t>(n);
    }
    // What the file no longer holds is zeros, as in a record written unpacked.
    std::memset(into + got, 0, size - got);
    return true;
}

// Fills memory up to the bound and sends the rest to the spool file: with a bound of 65536 and
// 65000 bytes held, 1000 more split into 536 and 464. Memory no longer grows once spooling has
// begun, so spool offset 0 is zip offset `memory_.size()`.
bool StreamPacker::Append(const std::uint8_t* data, std::size_t size, StreamPackOutcome& outcome) {
    const std::size_t kept = std::min(size, memoryBound_ - memory_.size());
    memory_.insert(memory_.end(), data, data + kept);
    if (kept == size) return true;
    if (spool_ < 0 && !OpenSpool(outcome)) return false;
    if (const int error = WriteAll(spool_, data + kept, size - kept); error != 0) {
        outcome.result = StreamPackResult::SpoolFailed;
        outcome.message = "The spool file in the work directory " + DirectoryText(workDirectory_) +
                          " could not be written to pack " + path_ + ": " + SystemErrorText(error);
        return false;
    }
    spoolCrc32c_ = Crc32c(spoolCrc32c_, data + kept, size - kept);
    spoolSize_ += size - kept;
    return true;
}

// Called when the first byte has to go to disk. It checks room for the whole of `spoolNeed_`
// first, so a lack of space shows before anything is written.
bool StreamPacker::OpenSpool(StreamPackOutcome& outcome) {
    const std::string directory = DirectoryText(workDirectory_);
    std::uint64_t freeBytes = 0;
    if (const int error = freeSpace_(workDirectory_, freeBytes); error != 0) {
        outcome.result = StreamPackResult::SpoolFailed;
        outcome.message = "The free space of the work directory " + directory +
                          " could not be found out to pack " + path_ + ": " +
                          SystemErrorText(error);
        return false;
    }
    if (freeBytes < spoolNeed_) {
        outcome.result = StreamPackResult::NoRoom;
        const std::uint64_t mib = static_cast<std::uint64_t>(kMebibyte);
        // The need is rounded up and the free space down, so the message never shows two equal
        // numbers: 1.5 MiB against 1.4 MiB reads as 2 needed, 1 free.
        outcome.message = "Not enough free space in the work directory " + directory + " to pack " +
                          path_ + ": " + Grouped((spoolNeed_ + mib - 1) / mib) + " MiB needed, " +
                          Grouped(freeBytes / mib) + " MiB free.";
        return false;
    }
    // A file no name leads to: it goes when it is closed, whatever ends the run.
    spool_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors come from file systems or kernels without O_TMPFILE. A named file takes its
    // place and loses its name at once; other errors are reported below.
    if (spool_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = directory + "/reelkeep-spool-XXXXXX";
        // mkostemp writes the chosen name into `name`, which unlink then uses.
        spool_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (spool_ >= 0) ::unlink(name.c_str());
    }
    if (spool_ < 0) {
        outcome.result = StreamPackResult::SpoolFailed;
        outcome.message = "The spool file could not be made in the work directory " + directory +
                          " to pack " + path_ + ": " + SystemErrorText(errno);
        return false;
    }
    return true;
}

// Gives the zip's next bytes, at most `max`; 0 means the end, -1 an error with errno set. One call
// may cross from memory to the spool file: at 65000 of 65536 bytes in memory, a request for 1000
// takes 536 and then 464 from spool offset 0.
ssize_t StreamPacker::ReadZip(std::uint8_t* out, std::size_t max) {
    std::size_t given = 0;
    if (readAt_ < memory_.size() && max > 0) {
        given = std::min<std::size_t>(max, memory_.size() - readAt_);
        std::memcpy(out, memory_.data() + readAt_, given);
        readAt_ += given;
    }
    const std::size_t fromSpool =
        static_cast<std::size_t>(std::min<std::uint64_t>(max - given, zipSize_ - readAt_));
    if (fromSpool > 0) {
        // Reached only when memory is used up, so the offset cannot wrap below 0.
        if (const int error = ReadFully(spool_, out + given, fromSpool, readAt_ - memory_.size());
            error != 0) {
            errno = error;
            return -1;
        }
        readAt_ += fromSpool;
        given += fromSpool;
    }
    return static_cast<ssize_t>(given);
}

} // namespace reelkeep
