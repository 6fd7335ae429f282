#pragma once

#include "tape/record_end_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// A catalog's records kept in a nameless work file instead of in memory, so that a restore
// needs the same memory for a thousand files as for millions. Records go to the file in
// chunks of about 64 KiB; a chunk the file does not take (a full disk) stays in memory, which
// costs memory but loses nothing. One chunk is held for reading at a time: reading in order
// reads the file once.
class SpooledRecordEnds final : public RecordEndList {
  public:
    // The work file goes into `directory`; it has no name and is gone once closed.
    explicit SpooledRecordEnds(const std::string& directory);
    ~SpooledRecordEnds() override;
    SpooledRecordEnds(const SpooledRecordEnds&) = delete;
    SpooledRecordEnds& operator=(const SpooledRecordEnds&) = delete;

    // Adds a record behind the others. Throws std::length_error for a name over 65535 bytes.
    void push_back(std::string_view name, const TTapePosition& end);

    std::size_t size() const override { return count_; }
    std::string NameOf(std::size_t i) const override;
    TTapePosition EndOf(std::size_t i) const override;
    int CompareName(std::size_t i, std::string_view name) const override;

  private:
    struct Chunk {
        std::size_t first = 0;          // index of its first record
        std::int64_t offset = 0;        // in the file
        std::uint32_t size = 0;         // bytes
        std::vector<std::uint8_t> kept; // its bytes when the file did not take them
    };

    void Seal();
    // Holds chunk `chunk` for reading (chunks_.size(): the records not yet in a chunk).
    // Throws RunError when the work file cannot be read back.
    void Hold(std::size_t chunk) const;
    // A record's bytes: name length (2), name, position (16).
    const std::uint8_t* Record(std::size_t i) const;

    int fd_ = -1;
    std::int64_t fileSize_ = 0;
    std::size_t count_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<std::uint8_t> filling_; // records not yet in a chunk
    std::size_t fillingFirst_ = 0;
    // The chunk held for reading and where its records start.
    mutable std::size_t held_ = SIZE_MAX;
    mutable std::size_t heldFirst_ = 0;
    mutable const std::uint8_t* heldBytes_ = nullptr;
    mutable std::vector<std::uint8_t> read_; // a chunk read back from the file
    mutable std::vector<std::uint32_t> starts_;
};

} // namespace reelkeep
