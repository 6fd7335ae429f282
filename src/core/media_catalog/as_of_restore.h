#pragma once

#include "media_catalog/media_catalog.h"
#include "restore/restore_run.h"
#include "shell/program.h"

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// A date as a user writes it: "YYYY-MM-DD" (the end of that day), "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank), local time. Nothing otherwise.
std::optional<double> ParseAsOfDate(const std::string& text);

// One set a restore as of a date reads: the paths it restores from it and the tapes it needs,
// in the order they are read (the last tape first, for its catalog).
struct AsOfSet {
    double setDate = 0;
    std::string text;
    std::vector<int> tapes;
    std::vector<std::string> paths;
};

struct AsOfPlan {
    std::vector<AsOfSet> sets; // oldest set first
    // Selected files whose version is only in a set since overwritten.
    std::vector<std::string> gone;
    // Selected files whose version a later generation of the same set stored again: a restore
    // from the set by name would give that later one.
    std::vector<std::string> hidden;
    // Entries that selected no file of the tree of that date.
    std::vector<std::string> unmatched;
    std::size_t files = 0;
};

// The files `entries` select (a path, or a directory with everything below it) in the tree of
// `date`, each in its newest version not later than the date, grouped by the set that holds it.
AsOfPlan PlanAsOf(MediaCatalog& catalog, double date, const std::vector<std::string>& entries);

// "Tapes needed, in the order they are read: ..." for the protocol.
std::string TapesNeededText(const AsOfPlan& plan);

// Restores the plan set by set: asks for the last tape of each (the magazine loads it where it
// can), then restores that set's files from it by seeking. The outcome of all sets together;
// gone and unmatched files count as not found.
RestoreOutcome RestoreAsOf(Program& program, const AsOfPlan& plan);

// Restore page "As of": the restore tree shows every file of the media catalog as it was at
// `dateText`. False (a box says why) when the date or the database is no good.
bool ShowTreeAsOf(Program& program, const std::string& dateText);
// Restore page "Restore as of": the restore list's entries as they were at `dateText`.
RestoreOutcome RestoreListAsOf(Program& program, const std::string& dateText);

} // namespace reelkeep
