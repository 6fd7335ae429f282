#include "disk/disk_image.h"

#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "disk/disk_geometry.h"
#include "tape/drive_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {

std::string DeviceFailure(const std::string& path, int error) {
    std::string text = path + ": " + SystemErrorText(error);
    if (error == EACCES || error == EPERM)
        text += " (a whole disk needs root or membership of the disk group)";
    if (error == EBUSY) text += " (the disk is in use: a mounted file system or another program)";
    return text;
}

// Writes the chunk into the work file; gives 0 or the errno.
int StageChunk(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) return errno;
    if (const int error = WriteFully(file.get(), data, size, 0); error != 0) return error;
    return file.Close();
}

// Reads the chunk work file, which must hold exactly `size` bytes.
std::string LoadChunk(const std::string& path, std::uint8_t* data, std::size_t size) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return path + ": " + SystemErrorText(errno);
    if (static_cast<std::uint64_t>(st.st_size) != size)
        return "The chunk " + path + " holds " + std::to_string(st.st_size) +
               " bytes where the image needs " + std::to_string(size) + ".";
    if (const int error = ReadFully(file.get(), data, size, 0); error != 0)
        return path + ": " + SystemErrorText(error);
    return {};
}

// Probes the drive as a run does before it writes; false when it did not open.
bool TapeOpens(Program& program) {
    TapeHandle probe = OpenTape(program);
    const bool opened = probe != nullptr;
    CloseTape(program.clock, probe, 1);
    return opened;
}

} // namespace reelkeep
