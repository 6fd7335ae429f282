#pragma once

#include "tape/record_end_list.h"
#include "tape/tape_state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace reelkeep {

// A stretch of the stream lost to damage, from behind the last catalog record read on, until the
// reading finds its next record.
struct DamagedStretch {
    std::optional<std::size_t> after; // the catalog's index of the last record read before it
    std::int64_t block = -1;          // the block that could not be read; -1: a damaged header

    // The stretch that begins where the stream stands now.
    static DamagedStretch Begin(const TapeState& tape, std::optional<std::size_t> after) {
        return {after, tape.BlockLost ? tape.LastLostBlock : -1};
    }

    // Visits the catalog's records the stretch cost, up to `upTo` (without: to the catalog's end).
    void ForEachLost(const RecordEndList& records, std::optional<std::size_t> upTo,
                     const std::function<void(const std::string&)>& visit) const {
        const std::size_t to = upTo ? *upTo : records.size();
        for (std::size_t i = after ? *after + 1 : 0; i < to && i < records.size(); ++i)
            visit(records.NameOf(i));
    }
};

// " (unreadable block N)" for a protocol line, or `otherwise` when no block was lost.
inline std::string UnreadableBlockText(std::int64_t block, const std::string& otherwise = "") {
    return block >= 0 ? " (unreadable block " + std::to_string(block) + ")" : otherwise;
}

} // namespace reelkeep
