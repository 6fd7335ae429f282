#pragma once

#include "tape/tape_position.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace reelkeep {

// The records of a tape set's catalog in tape order, by index: each one's stored name and the
// stream position right behind its data. Read mostly one after the other, as the tape is.
class RecordEndList {
  public:
    virtual ~RecordEndList() = default;

    virtual std::size_t size() const = 0;
    bool empty() const { return size() == 0; }
    virtual std::string NameOf(std::size_t i) const = 0;
    virtual TTapePosition EndOf(std::size_t i) const = 0;
    // Byte order of record i's name and `name`.
    virtual int CompareName(std::size_t i, std::string_view name) const = 0;
};

} // namespace reelkeep
