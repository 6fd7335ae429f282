#pragma once

#include "tape/tape_device.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mtio.h>
#include <sys/types.h>

namespace reelkeep {

// The system calls the Linux st drive makes, behind a seam so the mapping of errno and drive
// status to tape codes can be tested without a drive. Each returns 0 (or a byte count) on
// success and -errno on failure.
class StSystem {
  public:
    virtual ~StSystem() = default;
    virtual int Open(const char* path, int flags) = 0;
    virtual void Close(int fd) = 0;
    virtual int Operation(int fd, short op, int count) = 0; // MTIOCTOP
    virtual int Status(int fd, mtget& status) = 0;          // MTIOCGET
    virtual int Position(int fd, mtpos& position) = 0;      // MTIOCPOS
    virtual ssize_t Read(int fd, void* data, size_t size) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    // LOG SENSE of `page` through the SCSI generic node that belongs to the drive open as
    // `fd`, which `node` names: the number of bytes the drive answered, or -ENODEV (the drive
    // has no generic node), -EACCES (the node may not be opened), -EIO (the drive refused the
    // command) or another -errno.
    virtual int LogSense(int fd, std::uint8_t page, std::uint8_t* data, size_t size,
                         std::string& node) {
        (void)fd, (void)page, (void)data, (void)size, (void)node;
        return -ENODEV;
    }
};

StSystem& RealStSystem();

// Opens a non-rewinding st device (/dev/nst*) for reading and writing; a write-protected tape
// opens too and refuses writes with 19. Null with `error` set when the device does not open.
TapeHandle OpenStTape(const std::string& path, TapeCode& error, StSystem& system = RealStSystem());

// The share of a capacity the drive reports that the block stream leaves unused (1/50).
inline constexpr std::int64_t kCapacityReserveDivisor = 50;

// The tape code for an errno value of an st call.
TapeCode TapeCodeOfErrno(int error, bool writing);

} // namespace reelkeep
