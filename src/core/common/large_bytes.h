#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace reelkeep {

// Memory for large byte buffers (a file read whole, its zip, read-ahead slabs), in pages the
// kernel may back with huge pages: filling megabytes of fresh memory costs a page fault per
// 4 KiB otherwise. Left uninitialized.
void* AllocateLargeBytes(std::size_t bytes);

// Lets the process keep what it frees of buffers below 64 MiB for its next ones, rather than
// handing the pages back to the system at once: a run frees and takes such buffers for every
// file or chunk, and fresh pages cost a fault each (dearly in a virtual machine). Called once
// at start by each program.
void KeepFreedBuffersForReuse();
void FreeLargeBytes(void* at) noexcept;

struct LargeBytesFree {
    void operator()(std::uint8_t* at) const noexcept { FreeLargeBytes(at); }
};
using LargeBytes = std::unique_ptr<std::uint8_t[], LargeBytesFree>;

} // namespace reelkeep
