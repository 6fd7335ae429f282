#pragma once

#include "tape/record_end_list.h"
#include "tape/stored_record_ends.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// What the catalog of the set lists: a stored name with the fill offset behind its data. A
// record that is not listed was not saved whole (a read error filled it with zeros, a tape
// write failed in it) and is never restored as good.
// Refers to the loaded catalog, which a restore run does not load again while it holds the
// listing. Records are read in the catalog's order, so the one behind the last found is tried
// first; one found elsewhere (a run reached by seeking, the set read again from tape 1) or not
// at all (damaged, the set's own catalog) is looked for: the first few times by a scan, then
// through the records sorted by name, sorted once (records kept on disk are copied into
// memory for it).
class CatalogListing {
  public:
    explicit CatalogListing(const RecordEndList& records) : records_(&records) {}

    // Whether the catalog lists a record of this name whose data ends at this fill offset.
    bool contains(const std::string& name, std::uint32_t fillOffset);
    // The same, giving the record's index in the catalog.
    std::optional<std::size_t> Locate(const std::string& name, std::uint32_t fillOffset);
    const RecordEndList& records() const { return *records_; }

  private:
    bool Is(std::size_t i, const std::string& name, std::uint32_t fillOffset) const;
    std::optional<std::size_t> Find(const std::string& name, std::uint32_t fillOffset);
    void Sort();

    const RecordEndList* records_;
    std::size_t next_ = 0;
    int scans_ = 0;
    // Once sorted: the records in memory, and their indexes by name and fill offset.
    const StoredRecordEnds* sorted_ = nullptr;
    StoredRecordEnds copy_;
    std::vector<std::uint32_t> order_;
};

} // namespace reelkeep
