#pragma once

#include "media_catalog/media_catalog.h"
#include "media_catalog/run_list.h"
#include "media_catalog/run_pages.h"
#include "media_catalog/run_rows.h"
#include "tape/tape_position.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reelkeep {

// A run's tree as the media catalog takes it.
struct RunTree {
    RunPages pages;
    int tapes = 1;           // of the set, the run's last record ending on the last
    std::int64_t stored = 0; // versions the run stored
};

// The catalog records of a live backup run matched to the stored files of its run list as they
// come, and the run's tree made of them at its end: the rows RecordOfRun makes of the same list
// and records, without looking up every record's name. The walk stores files in the order it
// lists them, so a record's file is the next stored file of the list or a few behind it; a
// record whose file is elsewhere (stored again, or behind many files not saved) is found
// through an index of the list's paths, made when first needed.
class RecordMatcher {
  public:
    explicit RecordMatcher(const RunList& list) : list_(list) {}

    // The list got its last file; `base` is the base run's file of its path, where there is
    // one (its `gone` is looked at when the tree is made).
    void Listed(const BaseFile* base);
    // The run's records follow those that left the stream at `before`; told before the first.
    void Follow(TapeStand before);
    // The run's own record `index` (counted from its first) `name` ends at `end`; false when
    // records before it never came.
    bool Recorded(std::uint64_t index, std::string_view name, const TTapePosition& end);
    // The records from `index` on left the work file.
    void Dropped(std::uint64_t index);

    // The run's tree: the stored files where their records begin, and the files without a
    // record and those unchanged kept from their base file where its set is not gone.
    RunTree Tree() const;

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // Where a record begins, and its checksum (0: none); 16 bytes a record.
    struct Start {
        std::int64_t block;
        std::int32_t tape;
        std::uint32_t crc;
    };
    // The list file a record of `name` holds, or kNone.
    std::uint32_t FileOf(std::string_view name);
    void Link(std::uint32_t file, std::uint32_t record);

    const RunList& list_;
    std::vector<std::uint32_t> recordOfFile_; // per list file: its record, or kNone
    std::vector<const BaseFile*> baseOf_;     // per list file, once one has a base file
    bool withBases_ = false;
    std::vector<std::uint32_t> fileOfRecord_; // per record: its list file, or kNone
    std::vector<Start> starts_;               // per record
    TapeStand before_;                        // where the stream stood before the first record
    TapeStand stand_;                         // where it stands behind the last
    std::size_t next_ = 0;                    // where the next record's file is looked for
    // Stored list files by the hash of their path, once a record was not found ahead.
    std::unordered_multimap<std::size_t, std::uint32_t> byPath_;
    bool indexed_ = false;
};

} // namespace reelkeep
