#include "tape/tape_device.h"

#include "tape/st_tape_device.h"
#include "tape/virtual_drive.h"

#include <cstdlib>
#include <sys/stat.h>

namespace reelkeep {

TapeHandle OpenTapeDeviceAt(const std::string& path, TapeCode& error, StSystem* system) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return OpenStTape(path, error, system ? *system : RealStSystem());
    return OpenVirtualTape(path, error);
}

std::string ResolveTapeDevicePath(const std::string& commandLinePath,
                                  const std::string& programDir) {
    if (!commandLinePath.empty()) return commandLinePath;
    if (const char* env = std::getenv("REELKEEP_TAPE"); env != nullptr && *env != '\0') return env;
    struct stat st {};
    if (::stat("/dev/nst0", &st) == 0 && S_ISCHR(st.st_mode)) return "/dev/nst0";
    return programDir + "vtape/";
}

} // namespace reelkeep
