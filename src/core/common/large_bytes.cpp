#include "common/large_bytes.h"

#include "common/byte_units.h"

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/mman.h>

namespace reelkeep {

void* AllocateLargeBytes(std::size_t bytes) {
    constexpr std::size_t kHugePage = 2 * kMebibyte;
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* at = std::aligned_alloc(kHugePage, rounded);
    if (at == nullptr) throw std::bad_alloc();
    // Only a hint: without huge pages the memory works as any other.
    ::madvise(at, rounded, MADV_HUGEPAGE);
    return at;
}

void KeepFreedBuffersForReuse() {
    // What stays is bounded by the largest a run holds at once.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(64 * kMebibyte));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(512 * kMebibyte));
}

void FreeLargeBytes(void* at) noexcept {
    std::free(at);
}

} // namespace reelkeep
