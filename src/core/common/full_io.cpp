/*
 * Wraps the raw read and write calls in loops that go on after short transfers and signals
 * (EINTR), so callers need not handle either. ReadUpTo and WriteAll move the descriptor's own
 * offset, while ReadFully and WriteFully work at a given offset and leave it alone. JoinFile tries
 * a rename first, then a copy inside the kernel, and last a buffer passed between ReadUpTo and
 * WriteAll.
 */
#include "common/full_io.h"

#include "common/file_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace reelkeep {

ssize_t ReadUpTo(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that gives 0 sets no errno, and trying again could loop forever.
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadFully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteFully(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int JoinFile(const char* from, const char* to) {
    // The first piece costs no copy.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // EEXIST means there is a file to append to; with EXDEV or EINVAL this kind of rename cannot
    // be done here, so the copy takes over.
    if (errno != EEXIST && errno != EXDEV && errno != EINVAL) return errno;
    FileDescriptor in(::open(from, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    // Not O_APPEND: the kernel's copy refuses a file opened for appending.
    FileDescriptor out(::open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // Both ways of copying write at the descriptor's offset, so it has to stand at the end first.
    if (out.get() < 0 || ::lseek(out.get(), 0, SEEK_END) < 0) return errno;
    // The kernel copies within the file system where it can; else through a buffer.
    for (;;) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n == 0) return out.Close();
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        // The kernel's copy has moved both offsets past what it copied, so the buffer loop carries
        // on from there and repeats nothing.
        break;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ReadUpTo(in.get(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (n == 0) return out.Close();
        if (const int error = WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n));
            error != 0)
            return error;
    }
}

} // namespace reelkeep
