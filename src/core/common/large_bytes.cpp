#include "common/large_bytes.h"

#include "common/byte_units.h"

#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace reelkeep {
namespace {

constexpr std::size_t kHugePage = 2 * kMebibyte;
// Freed blocks kept for the next ones, at most this many bytes of them.
constexpr std::size_t kKeptBytes = 64 * kMebibyte;

// Large blocks freed and kept for reuse, with their sizes: a run takes and frees the same
// buffers for every file, chunk and tape handle, and the heap does not always find a freed
// block again for an aligned request, so it would take fresh pages.
struct LargeBlocks {
    std::mutex lock;
    std::vector<std::pair<void*, std::size_t>> kept;
    std::size_t keptBytes = 0;
};

LargeBlocks& Blocks() {
    // Never destroyed: blocks may be freed by other objects' destructors at exit.
    static LargeBlocks* blocks = new LargeBlocks;
    return *blocks;
}

// A kept block that fits `rounded` bytes without wasting more than half of it, taken out of
// the kept ones; null when none does.
void* TakeKept(LargeBlocks& blocks, std::size_t rounded) {
    std::size_t best = blocks.kept.size();
    for (std::size_t i = 0; i < blocks.kept.size(); ++i) {
        const std::size_t size = blocks.kept[i].second;
        if (size < rounded || size > rounded + rounded / 2) continue;
        if (best == blocks.kept.size() || size < blocks.kept[best].second) best = i;
    }
    if (best == blocks.kept.size()) return nullptr;
    const auto [at, size] = blocks.kept[best];
    blocks.kept.erase(blocks.kept.begin() + static_cast<std::ptrdiff_t>(best));
    blocks.keptBytes -= size;
    return at;
}

} // namespace

void* AllocateLargeBytes(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    LargeBlocks& blocks = Blocks();
    {
        std::lock_guard<std::mutex> guard(blocks.lock);
        if (void* at = TakeKept(blocks, rounded)) return at;
    }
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
    if (at == nullptr) return;
    // The heap knows the block's size: at least what was asked, rounded to huge pages.
    const std::size_t size = ::malloc_usable_size(at);
    LargeBlocks& blocks = Blocks();
    {
        std::lock_guard<std::mutex> guard(blocks.lock);
        if (blocks.keptBytes + size <= kKeptBytes) {
            try {
                blocks.kept.emplace_back(at, size);
                blocks.keptBytes += size;
                return;
            } catch (const std::bad_alloc&) {
                // Not kept: freed below.
            }
        }
    }
    std::free(at);
}

} // namespace reelkeep
