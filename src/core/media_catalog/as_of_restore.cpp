/*
 * Restores files as they were at a given date, using the media catalog to find which tape set
 * holds each version. ParseAsOfDate turns the typed text into a date, PlanAsOf groups the selected
 * files by set and sorts out those that cannot be had, and RestoreAsOf works through the sets with
 * the ordinary restore. The restore takes its input from the program's shared state (tape
 * description, loaded records, restore list), which RestoreAsOf refills for each set. The two
 * window commands at the end share CatalogForDate and show errors in a box.
 */
#include "media_catalog/as_of_restore.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "media_catalog/run_recorder.h"
#include "restore/restore_tree.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

namespace reelkeep {
namespace {

// An entry with a closing slash selects by prefix: "/a/b/" takes "/a/b/c" but not "/a/bc". Any
// other entry must equal the path.
bool Selects(const std::string& entry, const std::string& path) {
    if (!entry.empty() && entry.back() == '/') return path.compare(0, entry.size(), entry) == 0;
    return path == entry;
}

} // namespace

std::optional<double> ParseAsOfDate(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    int used = 0;
    // %n stores how many characters were read and does not count as a field, hence 3. The text may
    // end there or go on with a time.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3)
        return std::nullopt;
    bool endOfDay = true;
    if (static_cast<std::size_t>(used) != text.size()) {
        int more = 0;
        // `more` is written after the minutes and again after the seconds, if there are any. For "
        // 14:30" it is 6, with ":15" behind it 9. Together with `used` it must reach the end of
        // the text, so "14:30x" and a dangling "14:30:" are refused.
        const int fields = std::sscanf(text.c_str() + used, "%c%2d:%2d%n:%2d%n", &separator, &hour,
                                       &minute, &more, &second, &more);
        if (fields < 3 || (separator != ' ' && separator != 'T') ||
            static_cast<std::size_t>(used + more) != text.size())
            return std::nullopt;
        endOfDay = false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (endOfDay) {
        hour = 23;
        minute = 59;
        second = 59;
    }
    // 31 April and the like come back as another day.
    if (LocalTimeOf(DateTimeFromLocal(year, month, day, 12)).tm_mday != day) return std::nullopt;
    return DateTimeFromLocal(year, month, day, hour, minute, second, 999);
}

// Walks the tree of the date once and puts each selected file into one of three places: a set to
// read, `gone` or `hidden`. Sets are keyed by date and text together, so two sets of the same date
// stay apart.
AsOfPlan PlanAsOf(MediaCatalog& catalog, double date, const std::vector<std::string>& entries) {
    AsOfPlan plan;
    const std::vector<VersionRow> tree = catalog.TreeAsOf(date);
    std::vector<std::string> wanted;
    for (const std::string& entry : entries) {
        std::string line = entry;
        // A directory named without its slash: everything below it.
        if (!line.empty() && line.back() != '/') {
            // The binary search needs the rows of TreeAsOf sorted by path in plain string order.
            // "/home/ann" stays as it is when the tree has a file of that name, else it becomes
            // "/home/ann/".
            const auto at = std::lower_bound(
                tree.begin(), tree.end(), line,
                [](const VersionRow& row, const std::string& path) { return row.path < path; });
            const bool exact = at != tree.end() && at->path == line;
            if (!exact) line += '/';
        }
        wanted.push_back(line);
    }
    std::vector<bool> used(wanted.size(), false);
    std::map<std::pair<double, std::string>, std::unordered_map<std::string, double>> storedAgain;
    std::map<std::pair<double, std::string>, AsOfSet> sets;
    std::map<std::pair<double, std::string>, std::set<int>> tapes;
    for (const VersionRow& row : tree) {
        bool selected = false;
        // No early exit at the first match: with overlapping entries such as "/a/" and "/a/b" each
        // has to be marked as used, or the second would be reported as unmatched. The file is
        // still planned once.
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (Selects(wanted[i], row.path)) selected = used[i] = true;
        if (!selected) continue;
        // Counts every selected file, also those that end up in `gone` or `hidden`.
        ++plan.files;
        if (row.gone) {
            plan.gone.push_back(row.path);
            continue;
        }
        const std::pair<double, std::string> key{row.setDate, row.setText};
        // The catalog is asked once for each set and the answer kept, not once for each file.
        auto again = storedAgain.find(key);
        if (again == storedAgain.end())
            again = storedAgain.emplace(key, catalog.PathsStoredAgainInSet(key.first, key.second))
                        .first;
        // The set is read by name and gives the newest copy. If a path was stored by the runs of
        // Monday and Wednesday in one set, a restore as of Tuesday would get Wednesday's file, so
        // it is left out.
        if (const auto later = again->second.find(row.path);
            later != again->second.end() && later->second > row.runDate) {
            plan.hidden.push_back(row.path);
            continue;
        }
        AsOfSet& set = sets[key];
        set.setDate = row.setDate;
        set.text = row.setText;
        set.paths.push_back(row.path);
        tapes[{row.setDate, row.setText}].insert(row.tape);
    }
    // `wanted` runs parallel to `entries`; the entry is reported as the user gave it, without an
    // added slash.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!used[i]) plan.unmatched.push_back(entries[i]);
    const std::vector<SetRow> known = catalog.Sets();
    // The map is ordered by set date first, which puts the oldest set first in the plan.
    for (auto& [key, set] : sets) {
        // Stays 1 when the catalog has no row for the set.
        int last = 1;
        for (const SetRow& row : known)
            if (row.setDate == key.first && row.text == key.second)
                last = std::max(last, row.tapes);
        set.tapes.push_back(last);
        // The other tapes follow in ascending order, each once. With files on tapes 1 and 2 of a
        // set of three, the list is 3, 1, 2.
        for (int tape : tapes[key])
            if (tape != last) set.tapes.push_back(tape);
        plan.sets.push_back(std::move(set));
    }
    return plan;
}

std::string TapesNeededText(const AsOfPlan& plan) {
    std::string text = "Tapes needed, in the order they are read:";
    for (std::size_t s = 0; s < plan.sets.size(); ++s) {
        const AsOfSet& set = plan.sets[s];
        text +=
            (s == 0 ? " " : "; ") + std::string("set of ") + FormatDateTime(set.setDate) + ": tape";
        for (std::size_t t = 0; t < set.tapes.size(); ++t)
            text += (t == 0 ? " " : ", ") + std::to_string(set.tapes[t]);
    }
    if (plan.sets.empty()) text += " none";
    return text;
}

// Logs what cannot be restored, then handles one set after the other and adds up the outcomes.
// Each set in the plan needs at least one tape, as PlanAsOf ensures. The tape description, loaded
// records and restore list of the program are replaced and not put back.
RestoreOutcome RestoreAsOf(Program& program, const AsOfPlan& plan) {
    RestoreOutcome total;
    for (const std::string& entry : plan.unmatched)
        WriteProtocolLine(program, "Nothing stored matches: " + entry);
    for (const std::string& path : plan.gone)
        WriteProtocolLine(program, "Not restored: " + path +
                                       " (the set that held this version was overwritten)");
    for (const std::string& path : plan.hidden)
        WriteProtocolLine(program, "Not restored: " + path +
                                       " (a later backup appended to its tape set stored it again: "
                                       "that set gives only the later version)");
    total.notFound =
        static_cast<int>(plan.unmatched.size() + plan.gone.size() + plan.hidden.size());
    WriteProtocolLine(program, TapesNeededText(plan));
    for (const AsOfSet& set : plan.sets) {
        // Checked between sets; the counts of the sets already done are kept.
        if (program.state.CancelFlag) {
            total.incomplete = true;
            break;
        }
        // The set's last tape holds its catalog; the restore seeks from there.
        TTapeDescription wanted;
        wanted.SetSetDate(set.setDate);
        wanted.SetDescriptionText(set.text);
        wanted.SetTapeNumber(0); // none inserted yet: every tape of the set is asked for
        program.state.TapeDescription = wanted.bytes();
        // These records belong to the set read before and must not serve for looking up files of
        // this one.
        program.tape.LoadedRecords.clear();
        WriteProtocolLine(program, "Restoring " + std::to_string(set.paths.size()) +
                                       " file(s) from the set of " + FormatDateTime(set.setDate));
        try {
            if (!EnsureTapeOfSet(program, set.tapes.front())) {
                total.incomplete = true;
                break;
            }
        } catch (const RunError& error) {
            ShowErrorBox(program, error.what());
            total.incomplete = true;
            break;
        }
        SetRestoreList(program.host, program.state, set.paths);
        // Outside the try block: a RunError from here goes on to the caller, and RestoreListAsOf
        // shows it.
        const RestoreOutcome outcome = RestoreSelection(program, RestoreReading::Seek);
        total.restored += outcome.restored;
        total.failed += outcome.failed;
        total.notFound += outcome.notFound;
        total.kept += outcome.kept;
        total.damaged += outcome.damaged;
        // A set that was broken off ends the whole restore; the sets after it are not tried.
        if (outcome.incomplete) {
            total.incomplete = true;
            break;
        }
    }
    return total;
}

namespace {

// The date and the database of a window command; nothing after a box that says why not.
std::unique_ptr<MediaCatalog> CatalogForDate(Program& program, const std::string& dateText,
                                             double& date) {
    const auto parsed = ParseAsOfDate(dateText);
    if (!parsed) {
        program.host.MessageBox("\"" + dateText +
                                    "\" is no date: write YYYY-MM-DD (the end of that day) or "
                                    "YYYY-MM-DD HH:MM[:SS].",
                                "Error", MessageKind::Error, Buttons::Ok);
        return nullptr;
    }
    // Set only for a valid date. Callers go by the returned pointer, which is null for a bad date
    // as well as for a catalog that does not open.
    date = *parsed;
    std::string error;
    auto catalog = OpenMediaCatalog(program.state, error);
    if (!catalog)
        program.host.MessageBox("The media catalog " + MediaCatalogPath(program.state) +
                                    " cannot be opened: " + error,
                                "Error", MessageKind::Error, Buttons::Ok);
    return catalog;
}

} // namespace

bool ShowTreeAsOf(Program& program, const std::string& dateText) {
    double date = 0;
    auto catalog = CatalogForDate(program, dateText, date);
    if (!catalog) return false;
    try {
        std::vector<std::string> paths;
        // Files whose set was overwritten are listed too; PlanAsOf sorts them out when they are to
        // be restored.
        for (const VersionRow& row : catalog->TreeAsOf(date))
            paths.push_back(row.path);
        SetRestoreTree(program.host, program.state,
                       std::make_shared<TreeModel>(BuildRestoreTree(program.host, paths)));
    } catch (const std::exception& error) {
        program.host.MessageBox(error.what(), "Error", MessageKind::Error, Buttons::Ok);
        return false;
    }
    return true;
}

RestoreOutcome RestoreListAsOf(Program& program, const std::string& dateText) {
    RestoreOutcome outcome;
    double date = 0;
    auto catalog = CatalogForDate(program, dateText, date);
    if (!catalog) {
        outcome.incomplete = true;
        return outcome;
    }
    try {
        // The plan is finished, with its own copies of the paths, before RestoreAsOf replaces the
        // restore list it was made from.
        return RestoreAsOf(program, PlanAsOf(*catalog, date, program.state.RestoreList));
    } catch (const RunError& error) {
        ShowErrorBox(program, error.what());
        outcome.incomplete = true;
        return outcome;
    }
}

} // namespace reelkeep
