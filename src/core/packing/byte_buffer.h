#pragma once

#include "common/byte_units.h"
#include "common/large_bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace reelkeep {

// Buffers from this size on are large.
inline constexpr std::size_t kLargeBufferBytes = 4 * kMebibyte;

// An allocator whose growth leaves new bytes as they are: a buffer about to be filled by a
// read or by deflate is not zeroed first.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kLargeBufferBytes) return std::allocator<T>::allocate(n);
        return static_cast<T*>(AllocateLargeBytes(n * sizeof(T)));
    }
    void deallocate(T* at, std::size_t n) noexcept {
        if (n * sizeof(T) < kLargeBufferBytes)
            std::allocator<T>::deallocate(at, n);
        else
            FreeLargeBytes(at);
    }
    template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

} // namespace reelkeep
