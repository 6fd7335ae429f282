#include "shell/owner_lock.h"

#include "common/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::size_t kMaxHolderText = 512;

std::string ReadHolder(int fd) {
    char buffer[kMaxHolderText];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text.empty() ? "another process" : text;
}

} // namespace

std::string OwnProgramName() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "reelkeep";
    std::string name(path, static_cast<std::size_t>(n));
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

OwnerLock::~OwnerLock() {
    Release();
}

bool OwnerLock::TryAcquire(const std::string& lockPath, const std::string& what) {
    Release();
    holder_.clear();
    // Shared across users of one drive: everyone may open it, the flock decides.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        holder_ = "the lock file " + lockPath + " cannot be opened: " + SystemErrorText(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holder_ = ReadHolder(fd);
        ::close(fd);
        return false;
    }
    ::fchmod(fd, 0666); // the umask must not lock other users out of a shared drive
    const std::string text =
        OwnProgramName() + " (process " + std::to_string(::getpid()) + "): " + what + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    return true;
}

void OwnerLock::Release() {
    if (fd_ < 0) return;
    // An empty file tells nobody a stale name; closing drops the lock.
    [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}

} // namespace reelkeep
