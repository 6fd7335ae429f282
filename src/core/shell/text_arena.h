#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace reelkeep {

// Short texts (names of files and directories) packed into large chunks: one allocation per
// chunk instead of one per text, and no per-text header, so a catalog of a million names
// costs little more than the bytes of their names.
class TextArena {
  public:
    static constexpr std::size_t kMaxText = 0xFFFF;

    // Where a stored text lies; eight bytes.
    struct Ref {
        std::uint32_t offset = 0;
        std::uint16_t length = 0;
    };

    // Copies `text` in. Throws std::length_error for a text over kMaxText bytes or an arena
    // past 4 GiB.
    Ref Add(std::string_view text);
    std::string_view View(Ref ref) const {
        return {chunks_.empty() ? nullptr
                                : chunks_[ref.offset >> kChunkShift].get() +
                                      (ref.offset & (kLargestTextChunkBytes - 1)),
                ref.length};
    }

  private:
    static constexpr unsigned kChunkShift = 20;
    // Chunks grow to this size; a text's offset is its chunk number and its place in it.
    static constexpr std::size_t kLargestTextChunkBytes = std::size_t{1} << kChunkShift;

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t capacity_ = 0; // of the last chunk
    std::size_t used_ = 0;     // of the last chunk
};

} // namespace reelkeep
