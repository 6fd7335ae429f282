/*
 * Opens a file the walk found, reads it whole into memory and leaves the record's bytes, plain or
 * zipped, with their checksum in the job. OpenPreparedFile comes first; the caller then needs
 * `job.found` filled in before ReadPreparedFile, which measures the file against it. Failures and
 * changes are left as fields of the job, not thrown.
 */
#include "backup/file_preparation.h"

#include "common/crc32c.h"
#include "common/full_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// Inode numbers are unique only within one device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && S_ISREG(b.st_mode);
}

} // namespace

bool IsReadAhead(std::uint64_t size, bool pack) {
    return size <= (pack ? kMemoryPackLimit : kReadAheadLimit);
}

std::uint64_t PreparationBytes(const std::string& path, std::uint64_t size, bool pack) {
    // An encrypted zip's few more bytes are within what PreparationBytes counts.
    return pack ? size + MemoryPacker::ZipBound(path, size, true) : size;
}

// With O_NONBLOCK, a path that has meanwhile become a FIFO cannot hang the open waiting for a
// writer.
void OpenPreparedFile(FilePreparation& job, FileDescriptor& file) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    file.Reset(job.directory ? ::openat(job.directory->get(), job.name.c_str(), kFlags)
                             : ::open(job.name.c_str(), kFlags));
    if (file.get() < 0) job.openError = errno;
}

void ReadPreparedFile(FilePreparation& job, FileDescriptor& file, MemoryPacker* packer,
                      ByteBuffer& scratch) {
    const auto size = static_cast<std::size_t>(job.found.st_size);
    // A packed file is read straight to its place in the zip.
    const std::size_t at = job.pack ? MemoryPacker::DataOffset(job.path) : 0;
    job.data.resize(job.pack ? MemoryPacker::ZipBound(job.path, size, job.passphrase != nullptr)
                             : size);
    const ssize_t got = ReadUpTo(file.get(), job.data.data() + at, size);
    // Saved now because the fstat below may overwrite errno.
    const int readErrno = got < 0 ? errno : 0;
    struct stat after {};
    if (::fstat(file.get(), &after) != 0) {
        job.readError = errno;
        job.data = {};
        return;
    }
    file.Reset();
    if (!SameFile(job.found, after) || got < 0) {
        // A failed read is reported as `readError` alone; `replaced` is set only when the read
        // itself worked.
        job.replaced = got >= 0;
        job.readError = readErrno;
        job.data = {};
        return;
    }
    // With 1000 bytes found and 800 read, `shrank` and `changed` are set, and a plain record gets
    // 200 zeros. Growth shows only in the second fstat, as the read stops at `size`.
    job.shrank = static_cast<std::size_t>(got) < size;
    job.grew = after.st_size > job.found.st_size;
    job.changed = job.shrank || after.st_size != job.found.st_size ||
                  after.st_mtim.tv_sec != job.found.st_mtim.tv_sec ||
                  after.st_mtim.tv_nsec != job.found.st_mtim.tv_nsec;
    if (!job.pack) {
        // The record keeps the size the walk found: a tail that could not be read is zero.
        std::fill(job.data.begin() + got, job.data.end(), std::uint8_t{0});
    } else {
        // The zip is made of the bytes actually read, without padding; `packer` must not be null
        // here.
        packer->Pack(job.path, job.found.st_mode, job.found.st_mtime, static_cast<std::size_t>(got),
                     job.data, scratch, job.passphrase.get());
    }
    // Taken last, so it covers the padding or the finished zip.
    job.crc = Crc32c(0, job.data.data(), job.data.size());
}

} // namespace reelkeep
