/*
 * Builds and takes apart the names under which the parts of a split file are stored. Parsing
 * accepts only the shape that building produces, and its results are views into the caller's text,
 * which must outlive them.
 */
#include "tape/record_parts.h"

#include <algorithm>
#include <charconv>

namespace reelkeep {
namespace {

constexpr std::string_view kPartWord = ".part-";
constexpr std::string_view kOfWord = "-of-";
constexpr std::size_t kMinimumDigits = 4;

// A value wider than `width` is kept whole: at width 4, 7 gives "0007" and 12345 stays "12345".
std::string Padded(std::uint32_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

std::optional<std::uint32_t> NumberOf(std::string_view digits) {
    if (digits.size() < kMinimumDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Enough digits can pass the check above and still not fit 32 bits, such as 4294967296; that
    // is no part number.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

std::string PartRecordName(const std::string& path, std::uint32_t number, std::uint32_t count) {
    // The count is the larger number, so its width serves both: part 7 of 12000 ends in
    // ".part-00007-of-12000".
    const std::size_t width = std::max(kMinimumDigits, std::to_string(count).size());
    const std::string suffix = std::string(kPartWord) + Padded(number, width) +
                               std::string(kOfWord) + Padded(count, width);
    // With four-digit numbers the suffix takes 18 bytes, which leaves 237 of the 255 for the path.
    return CutTapeName(path, kMaxTapeName - suffix.size()) + suffix;
}

std::optional<RecordPart> PartOfName(std::string_view name) {
    // The last occurrence counts, so a file whose own name contains ".part-" is still split at the
    // added suffix.
    const std::size_t word = name.rfind(kPartWord);
    if (word == std::string_view::npos || word == 0) return std::nullopt;
    const std::string_view numbers = name.substr(word + kPartWord.size());
    const std::size_t of = numbers.find(kOfWord);
    if (of == std::string_view::npos) return std::nullopt;
    const std::string_view first = numbers.substr(0, of);
    const std::string_view second = numbers.substr(of + kOfWord.size());
    const auto number = NumberOf(first);
    const auto count = NumberOf(second);
    // Refuses "a.part-0001-of-0001" (a single part), "a.part-0004-of-0003" (beyond the count) and
    // numbers of unequal width.
    if (!number || !count || first.size() != second.size() || *count < 2 || *number < 1 ||
        *number > *count)
        return std::nullopt;
    return RecordPart{name.substr(0, word), *number, *count};
}

std::optional<RecordPart> PartOfRecord(const TFileHeader& header) {
    if (header.Extension != HeaderExtension::Intact || (header.Flags & kHeaderPart) == 0)
        return std::nullopt;
    return PartOfName(header.Name);
}

std::string_view FileNameOfRecord(std::string_view name) {
    const auto part = PartOfName(name);
    return part ? part->fileName : name;
}

} // namespace reelkeep
