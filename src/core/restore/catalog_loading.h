#pragma once

#include "restore/catalog_file.h"
#include "restore/catalog_names.h"
#include "shell/program.h"
#include "tape/spooled_record_ends.h"

#include <functional>
#include <memory>
#include <optional>

#include <string>
#include <vector>

namespace reelkeep {

// What a catalog load found: the stored names, sorted and each once, and whether a tree
// could be shown.
struct CatalogLoad {
    CatalogNames names;
    bool loaded = false;
};

// The records of the catalog whose file record begins at `position` (as the end marker gives
// it), one at a time, without holding them all, their names as a header read gives them
// (NameFromTape); false when it cannot be read.
bool ForEachCatalogRecordAt(Program& program, const TTapePosition& position,
                            const std::function<void(const TCatalogRecord&)>& visit,
                            const std::function<void(std::size_t)>& expect = nullptr);

// Reads the catalog through the end marker of the inserted tape, asking nothing, into a work
// file of the work directory (for a restore of the set). Null when the tape holds no readable
// catalog.
std::unique_ptr<SpooledRecordEnds> SpoolCatalogOfInsertedTape(Program& program);

// Fills `names` from the catalog found through the end marker (needs the last tape of the
// set). False when the marker led to no readable catalog; the set is then read record by
// record instead.
bool LoadCatalogFast(Program& program, CatalogNames& names);
// Fills `names` from every file record header of the set, read from tape 1 on.
void LoadCatalogSequential(Program& program, CatalogNames& names);

// Reads the names the fast or the sequential way, builds the restore tree and reports.
CatalogLoad LoadRestoreTree(Program& program, bool fast);

// "&Load Catalog" and Restore > "Load Catalog fast".
CatalogLoad LoadCatalogThroughEndMarker(Program& program);
// Restore > "Load Catalog sequentiell".
CatalogLoad LoadCatalogRecordByRecord(Program& program);

} // namespace reelkeep
