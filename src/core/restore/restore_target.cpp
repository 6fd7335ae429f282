#include "restore/restore_target.h"

#include "restore/stored_path.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Copies a work copy into a new file beside the target, then links or renames it into place,
// so a reader never sees half a file under the target's name.
int CopyAcross(const std::string& workCopy, int dirfd, const std::string& leaf, bool replace) {
    const int in = ::open(workCopy.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    std::string temporary;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temporary = ".rk-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
        out = ::openat(dirfd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) error = errno;
            if (w > 0) done += w;
        }
        if (error != 0) break;
    }
    ::close(in);
    if (error == 0) ::fchmod(out, st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0) ::futimens(out, times);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0) {
        const int placed = replace ? ::renameat(dirfd, temporary.c_str(), dirfd, leaf.c_str())
                                   : ::linkat(dirfd, temporary.c_str(), dirfd, leaf.c_str(), 0);
        if (placed != 0) error = errno;
    }
    if (error != 0 || !replace) ::unlinkat(dirfd, temporary.c_str(), 0);
    if (error == 0) ::unlink(workCopy.c_str());
    return error;
}

} // namespace

std::optional<RestoreTarget> TargetOf(const std::string& restoreDirectory,
                                      const std::string& storedPath) {
    const auto relative = RelativeStoredPath(storedPath);
    if (!relative) return std::nullopt;
    RestoreTarget target;
    if (restoreDirectory.empty()) {
        target.path = "/" + *relative;
        target.base = "/";
        return target;
    }
    // "/tmp/out" and "/tmp/out/" both name the directory the files go under.
    const std::string base =
        restoreDirectory.back() == '/' ? restoreDirectory : restoreDirectory + "/";
    target.path = base + *relative;
    target.base = base;
    target.confined = true;
    return target;
}

std::string DirectoryOf(const std::string& path) {
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

TargetDirectory::~TargetDirectory() {
    if (fd_ >= 0 && owned_) ::close(fd_);
}

TargetDirectory::TargetDirectory(TargetDirectory&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
}

TargetDirectory& TargetDirectory::operator=(TargetDirectory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0 && owned_) ::close(fd_);
        fd_ = other.fd_;
        owned_ = other.owned_;
        other.fd_ = -1;
    }
    return *this;
}

TargetDirectory OpenTargetDirectory(const RestoreTarget& target, DirectoryFailure& failure) {
    failure = DirectoryFailure::CannotCreate;
    const std::string base = target.base.empty() ? std::string(".") : target.base;
    int fd = ::open(base.c_str(), kDirFlags);
    if (fd < 0 && target.confined && errno == ENOENT) {
        // The restore directory itself is the user's choice: make it as a whole.
        std::string made;
        for (std::size_t at = 0; at != std::string::npos;) {
            at = base.find('/', at + 1);
            made = base.substr(0, at);
            if (!made.empty()) ::mkdir(made.c_str(), 0755);
        }
        fd = ::open(base.c_str(), kDirFlags);
    }
    if (fd < 0) return TargetDirectory();

    // The directories below the base, one at a time: created when missing, never followed
    // through a symbolic link when the target is confined.
    const std::string below = DirectoryOf(target.path).substr(target.base.size());
    const int follow = target.confined ? O_NOFOLLOW : 0;
    std::size_t at = 0;
    while (at < below.size()) {
        std::size_t end = below.find('/', at);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return TargetDirectory();
        }
        const int next = ::openat(fd, part.c_str(), kDirFlags | follow);
        if (next < 0) {
            struct stat st {};
            if (target.confined && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                failure = DirectoryFailure::SymbolicLink;
            ::close(fd);
            return TargetDirectory();
        }
        ::close(fd);
        fd = next;
    }
    failure = DirectoryFailure::None;
    return TargetDirectory(fd);
}

TargetDirectory TargetDirectories::Open(const RestoreTarget& target, DirectoryFailure& failure) {
    const std::string directory = DirectoryOf(target.path);
    // The kept handle serves while its path still leads to it: a directory removed, renamed
    // or replaced since is opened (and checked) again.
    struct stat atPath {};
    struct stat kept {};
    const bool same = kept_.fd() >= 0 && directory == directory_ && target.base == base_ &&
                      target.confined == confined_ && ::fstat(kept_.fd(), &kept) == 0 &&
                      ::lstat(directory.empty() ? "." : directory.c_str(), &atPath) == 0 &&
                      kept.st_dev == atPath.st_dev && kept.st_ino == atPath.st_ino;
    if (!same) {
        kept_ = OpenTargetDirectory(target, failure);
        if (failure != DirectoryFailure::None) return TargetDirectory();
        directory_ = directory;
        base_ = target.base;
        confined_ = target.confined;
    }
    failure = DirectoryFailure::None;
    return TargetDirectory::Borrowed(kept_.fd());
}

TargetDirectory OpenExistingDirectory(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    return TargetDirectory(::open(directory.empty() ? "." : directory.c_str(), kDirFlags));
}

int MoveWorkCopy(const std::string& workCopy, const TargetDirectory& directory,
                 const std::string& leaf, bool replace) {
    if (directory.fd() < 0) return EBADF;
    if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
    int result = ::renameat2(AT_FDCWD, workCopy.c_str(), directory.fd(), leaf.c_str(),
                             replace ? 0 : RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL && !replace) {
        // A file system without the no-replace rename: look first.
        struct stat st {};
        if (::fstatat(directory.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        result = ::renameat(AT_FDCWD, workCopy.c_str(), directory.fd(), leaf.c_str());
    }
    if (result == 0) return 0;
    if (errno == EXDEV) return CopyAcross(workCopy, directory.fd(), leaf, replace);
    return errno;
}

} // namespace reelkeep
