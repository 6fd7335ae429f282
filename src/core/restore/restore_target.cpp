#include "restore/restore_target.h"

#include "common/full_io.h"
#include "restore/stored_path.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        error = WriteAll(out, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                         static_cast<std::size_t>(n));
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
    const auto place = PlaceOfStoredName(storedPath);
    if (!place) return std::nullopt;
    const std::string& relative = place->relative;
    RestoreTarget target;
    if (place->renamed) target.renamedFrom = storedPath;
    if (restoreDirectory.empty()) {
        target.path = "/" + relative;
        target.base = "/";
        return target;
    }
    // "/tmp/out" and "/tmp/out/" both name the directory the files go under.
    const std::string base =
        restoreDirectory.back() == '/' ? restoreDirectory : restoreDirectory + "/";
    target.path = base + relative;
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

namespace {

// The base directory of a target; a confined base (the user's restore directory) is made
// as a whole when missing. -1 when it cannot be had.
int OpenBase(const RestoreTarget& target) {
    const std::string base = target.base.empty() ? std::string(".") : target.base;
    int fd = ::open(base.c_str(), kDirFlags);
    if (fd < 0 && target.confined && errno == ENOENT) {
        std::string made;
        for (std::size_t at = 0; at != std::string::npos;) {
            at = base.find('/', at + 1);
            made = base.substr(0, at);
            if (!made.empty()) ::mkdir(made.c_str(), 0755);
        }
        fd = ::open(base.c_str(), kDirFlags);
    }
    return fd;
}

// The directory names of a target below its base, in order.
std::vector<std::string> PartsBelowBase(const RestoreTarget& target) {
    const std::string below = DirectoryOf(target.path).substr(target.base.size());
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < below.size();) {
        std::size_t end = below.find('/', at);
        if (end == std::string::npos) end = below.size();
        if (end > at) parts.push_back(below.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Opens directory `part` in `parent`, made when missing; never through a symbolic link when
// confined. -1 on failure, with `failure` saying why.
int OpenPart(int parent, const std::string& part, bool confined, DirectoryFailure& failure) {
    const int flags = kDirFlags | (confined ? O_NOFOLLOW : 0);
    int fd = ::openat(parent, part.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) {
            failure = DirectoryFailure::CannotCreate;
            return -1;
        }
        fd = ::openat(parent, part.c_str(), flags);
    }
    if (fd < 0) {
        struct stat st {};
        failure = confined && ::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode)
                      ? DirectoryFailure::SymbolicLink
                      : DirectoryFailure::CannotCreate;
    }
    return fd;
}

} // namespace

TargetDirectory OpenTargetDirectory(const RestoreTarget& target, DirectoryFailure& failure) {
    failure = DirectoryFailure::CannotCreate;
    TargetDirectory directory(OpenBase(target));
    if (directory.fd() < 0) return TargetDirectory();
    for (const std::string& part : PartsBelowBase(target)) {
        TargetDirectory next(OpenPart(directory.fd(), part, target.confined, failure));
        if (next.fd() < 0) return TargetDirectory();
        directory = std::move(next);
    }
    failure = DirectoryFailure::None;
    return directory;
}

TargetDirectory TargetDirectories::Open(const RestoreTarget& target, DirectoryFailure& failure,
                                        bool recheck) {
    failure = DirectoryFailure::None;
    const std::vector<std::string> parts = PartsBelowBase(target);
    if (chain_.empty() || target.base != base_ || target.confined != confined_) {
        chain_.clear();
        parts_.clear();
        TargetDirectory base(OpenBase(target));
        if (base.fd() < 0) {
            failure = DirectoryFailure::CannotCreate;
            return TargetDirectory();
        }
        chain_.push_back(std::move(base));
        base_ = target.base;
        confined_ = target.confined;
    }
    // The kept directories the new one shares with the last serve again, unless one was
    // removed since: that one and those below it are opened (and made) again. One moved away
    // keeps taking this run's files, as the directory the run opened and checked. Looking costs
    // a system call per file, so without `recheck` it waits until something fails.
    std::size_t shared = 0;
    while (shared < parts.size() && shared < parts_.size() && parts[shared] == parts_[shared])
        ++shared;
    struct stat kept {};
    while (recheck && shared > 0 &&
           (::fstat(chain_[shared].fd(), &kept) != 0 || kept.st_nlink == 0))
        --shared;
    const bool unchecked = !recheck && shared > 0;
    chain_.resize(shared + 1);
    parts_.resize(shared);
    for (std::size_t i = shared; i < parts.size(); ++i) {
        TargetDirectory next(OpenPart(chain_.back().fd(), parts[i], confined_, failure));
        if (next.fd() < 0) {
            // Below an unchecked kept directory: it may be gone, so look before giving up.
            if (unchecked && failure == DirectoryFailure::CannotCreate)
                return Open(target, failure, true);
            chain_.clear(); // the next file starts from the base again
            parts_.clear();
            return TargetDirectory();
        }
        chain_.push_back(std::move(next));
        parts_.push_back(parts[i]);
    }
    return TargetDirectory::Borrowed(chain_.back().fd());
}

TargetDirectory OpenExistingDirectory(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    return TargetDirectory(::open(directory.empty() ? "." : directory.c_str(), kDirFlags));
}

namespace {

// Renames `from` (relative to `fromDirectory`) into `directory` as `leaf`; gives -1 with errno
// set on failure, as renameat does.
int RenameInto(int fromDirectory, const std::string& from, const TargetDirectory& directory,
               const std::string& leaf, bool replace) {
    int result = ::renameat2(fromDirectory, from.c_str(), directory.fd(), leaf.c_str(),
                             replace ? 0 : RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL && !replace) {
        // A file system without the no-replace rename: look first.
        struct stat st {};
        if (::fstatat(directory.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        result = ::renameat(fromDirectory, from.c_str(), directory.fd(), leaf.c_str());
    }
    return result;
}

bool IsEntryName(const std::string& leaf) {
    return !leaf.empty() && leaf != "." && leaf != "..";
}

} // namespace

int MoveWorkCopy(const std::string& workCopy, const TargetDirectory& directory,
                 const std::string& leaf, bool replace) {
    if (directory.fd() < 0) return EBADF;
    if (!IsEntryName(leaf)) return EINVAL;
    if (RenameInto(AT_FDCWD, workCopy, directory, leaf, replace) == 0) return 0;
    if (errno == EXDEV) return CopyAcross(workCopy, directory.fd(), leaf, replace);
    return errno;
}

int CreateIfFree(const TargetDirectory& directory, const std::string& leaf) {
    if (!IsEntryName(leaf)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(directory.fd(), leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int RenameWithin(const TargetDirectory& directory, const std::string& from, const std::string& leaf,
                 bool replace) {
    if (directory.fd() < 0) return EBADF;
    if (!IsEntryName(leaf)) return EINVAL;
    return RenameInto(directory.fd(), from, directory, leaf, replace) == 0 ? 0 : errno;
}

} // namespace reelkeep
