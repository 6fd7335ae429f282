/*
 * Chooses the directory for the program's data by trying places in order of preference: the
 * environment, the executable's directory, then the user's data directory. A variable set to an
 * empty text counts as unset.
 */
#include "shell/program_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

} // namespace

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    // Creates one prefix for each slash, parents first: "/a/b" gives "/a", then find returns npos
    // and substr takes the whole "/a/b". The search starts at pos + 1, so a leading slash makes no
    // prefix of its own.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file of that name, so only this check proves that the
    // path is a directory.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ResolveProgramDir(const std::string& executableDir) {
    if (const char* home = NonEmptyEnv("REELKEEP_HOME")) {
        MakeDirectories(home);
        return WithSlash(home);
    }
    // An installed tree belongs to the package manager, even where root may write into it.
    const bool installed = !executableDir.empty() &&
        ::access((WithSlash(executableDir) + kInstalledTreeMarker).c_str(), F_OK) == 0;
    if (!installed && !executableDir.empty() && ::access(executableDir.c_str(), W_OK) == 0)
        return WithSlash(executableDir);
    std::string dataHome;
    if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME")) dataHome = xdg;
    else if (const char* home = NonEmptyEnv("HOME")) dataHome = std::string(home) + "/.local/share";
    else dataHome = "/tmp";
    std::string dir = WithSlash(dataHome) + "reelkeep/";
    MakeDirectories(dir);
    return dir;
}

} // namespace reelkeep
