#pragma once

#include "tape/file_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelkeep {

// A file larger than one record holds is stored as consecutive part records, each an ordinary
// record of one stretch of the file, named with the file's name and ".part-0001-of-0003" (the
// numbers at least four digits wide, both as wide), so that a reader knowing nothing of parts
// restores them as files that `cat` joins in the order of their names. Every part's header
// carries flag kHeaderPart; a record only counts as a part with both the flag and the name.
inline constexpr std::uint8_t kHeaderPart = 0x20;

// What a part record's name says.
struct RecordPart {
    std::string_view fileName; // the name without the part suffix
    std::uint32_t number = 0;  // 1 to count
    std::uint32_t count = 0;   // 2 or more
};

// The name of part `number` of `count` of the file `path`, cut so that the suffix always
// stands whole within the 255 bytes of a header's name.
std::string PartRecordName(const std::string& path, std::uint32_t number, std::uint32_t count);

// The part a name stands for, when it ends in a well-formed part suffix.
std::optional<RecordPart> PartOfName(std::string_view name);

// The part a record holds: flag and name both say so.
std::optional<RecordPart> PartOfRecord(const TFileHeader& header);

// The name of the file a record's name belongs to: without the part suffix where it has one.
std::string_view FileNameOfRecord(std::string_view name);

} // namespace reelkeep
