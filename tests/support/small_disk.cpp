/*
 * Forks a child, gives it a private tmpfs and passes the body's result back as exit status, so
 * only 0 to 255 survive.
 */
#include "small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep::test {

int RunOnSmallDisk(const std::string& dir, const char* size, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return kNoSmallDisk;
    if (child == 0) {
        const std::string options = std::string("size=") + size;
        // Mounts are made private first, or the tmpfs could spread to the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kNoSmallDisk);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace reelkeep::test
