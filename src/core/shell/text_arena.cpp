/*
 * Appends texts to the last chunk and opens a new one when the rest is too small. The returned Ref
 * packs chunk number and place into 32 bits, which View takes apart again.
 */
#include "shell/text_arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace reelkeep {

TextArena::Ref TextArena::Add(std::string_view text) {
    if (text.size() > kMaxText) throw std::length_error("A name is longer than 65535 bytes.");
    if (chunks_.empty() || used_ + text.size() > capacity_) {
        if (chunks_.size() >= (std::size_t{1} << (32 - kChunkShift)))
            throw std::length_error("The names take more than 4 GiB.");
        // Small trees stay small: chunks grow from 4 KiB to 1 MiB.
        capacity_ =
            std::min(kLargestTextChunkBytes,
                     std::size_t{4096} << std::min<std::size_t>(chunks_.size(), kChunkShift - 12));
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    Ref ref;
    // The low 20 bits are the place, the high 12 the chunk: place 5 in the third chunk gives (2 <<
    // 20) | 5 = 2097157.
    ref.offset = static_cast<std::uint32_t>(((chunks_.size() - 1) << kChunkShift) | used_);
    ref.length = static_cast<std::uint16_t>(text.size());
    if (!text.empty()) std::memcpy(chunks_.back().get() + used_, text.data(), text.size());
    used_ += text.size();
    return ref;
}

} // namespace reelkeep
