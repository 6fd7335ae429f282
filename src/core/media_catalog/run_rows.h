#pragma once

#include "media_catalog/media_catalog.h"
#include "media_catalog/run_list.h"
#include "tape/tape_position.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// A catalog record of a set: the stored name and the stream position behind its data.
struct SetRecord {
    std::string name;
    TTapePosition end;
};

// Where a set's stream stands after some records: the tape the last one ends on and its block
// (block 0: no record before).
struct TapeStand {
    int tape = 1;
    std::int64_t block = 0;
};
// Where the stream stands behind one more record that ends in block `endBlock`: a block number
// smaller than the one before means the next tape.
TapeStand StandAfter(TapeStand stand, std::int64_t endBlock);

// Where a record of a set begins: its tape and the block of its header.
struct RecordStart {
    int tape = 1;
    std::int64_t block = 1;
};
// The start of the record that comes where the stream stands.
RecordStart StartAt(TapeStand stand);
std::vector<RecordStart> StartsOfRecords(const std::vector<SetRecord>& records);
// The stand after the first `count` records of a catalog work file (the records an append
// carries forward), counted as StartsOfRecords counts. Throws RunError.
TapeStand StandAfterRecords(const std::string& catalogPath, std::uint64_t count);

// The rows of one run from its run list and the set's catalog records [first, last) that the
// run wrote, as a scan of the tape makes them. A file the list meant to store is a new version
// where the records hold it (a file stored as parts by its first part), else, like a file kept
// unchanged, the version `kept` gives (nothing: none is known). A live backup makes the same
// rows as its records come (record_matcher.h).
using KeptLookup = std::function<std::optional<TreeFile>(const RunList::File&)>;
RunRecord RecordOfRun(const RunList& list, const std::vector<SetRecord>& records, std::size_t first,
                      std::size_t last, const KeptLookup& kept);
// The file whose version a record begins: its name, or the file's name for the first part
// of a file stored as parts; nothing for a later part.
std::optional<std::string_view> FileOfRecord(std::string_view name);

// A list for a set (or generation) written without one: a full run of every record in it,
// times unknown.
RunList ListOfUnlistedRecords(const std::vector<SetRecord>& records, std::size_t first,
                              std::size_t last, double runDate);

} // namespace reelkeep
