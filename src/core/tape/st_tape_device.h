#pragma once

#include "tape/tape_device.h"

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
};

StSystem& RealStSystem();

// Opens a non-rewinding st device (/dev/nst*) for reading and writing; a write-protected tape
// opens too and refuses writes with 19. Null with `error` set when the device does not open.
TapeHandle OpenStTape(const std::string& path, TapeCode& error, StSystem& system = RealStSystem());

// The tape code for an errno value of an st call.
TapeCode TapeCodeOfErrno(int error, bool writing);

} // namespace reelkeep
