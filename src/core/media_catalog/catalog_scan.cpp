/*
 * Rebuilds the media catalog's entries for one tape set from the tape itself. ScanTapeSet loads
 * the set's catalog of records, has RestoreRunLists fetch the run lists stored among them, and
 * then cuts the records into runs, each ending at its run list. The run lists come back through
 * the ordinary restore, so the job's restore settings are borrowed for that time. The tape
 * description must be loaded before the scan; ScanTapeSetCommand does this and reports the result.
 */
#include "media_catalog/catalog_scan.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "job/job_options.h"
#include "media_catalog/run_list.h"
#include "media_catalog/run_recorder.h"
#include "media_catalog/run_rows.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "shell/work_dir.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <filesystem>
#include <map>

namespace reelkeep {
namespace {

// Restores the run lists of the set below `directory`; their contents by record index.
std::map<std::size_t, RunList> RestoreRunLists(Program& program,
                                               const std::vector<SetRecord>& records,
                                               const std::string& directory) {
    std::vector<std::string> names;
    for (const SetRecord& record : records)
        if (IsRunListName(record.name)) names.push_back(record.name);
    std::map<std::size_t, RunList> lists;
    // A set without run lists needs no restore; the job's settings are not touched.
    if (names.empty()) return lists;
    namespace fs = std::filesystem;
    std::error_code error;
    // Files left from an earlier scan would otherwise be read as lists of this set.
    fs::remove_all(directory, error);
    fs::create_directories(directory, error);
    JobOptions& job = program.job;
    // RestoreSelection works from the job and the restore list, so the user's values are saved
    // here and put back after it. Option 2 overwrites without asking.
    const std::string restorePath = job.RestorePath;
    const int restoreOptions = job.RestoreOptions;
    const std::vector<std::string> restoreList = program.state.RestoreList;
    job.RestorePath = directory;
    job.RestoreOptions = 2;
    SetRestoreList(program.host, program.state, names);
    RestoreSelection(program, RestoreReading::Seek);
    job.RestorePath = restorePath;
    job.RestoreOptions = restoreOptions;
    SetRestoreList(program.host, program.state, restoreList);
    // Each restored list by its leaf, which holds the run's date.
    std::map<std::string, RunList> byLeaf;
    // The restore decides on the directories below `directory`, so the whole tree is searched and
    // the lists are matched by leaf name alone.
    for (auto it = fs::recursive_directory_iterator(directory, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        if (auto list = ReadRunList(it->path().string()))
            byLeaf[it->path().filename().string()] = std::move(*list);
    }
    fs::remove_all(directory, error);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!IsRunListName(records[i].name)) continue;
        // For a name without a slash this is npos, and npos + 1 wraps to 0: the whole name is the
        // leaf.
        const auto slash = records[i].name.find_last_of('/');
        const auto at = byLeaf.find(records[i].name.substr(slash + 1));
        // A list that was not restored or could not be read gets no entry.
        if (at != byLeaf.end()) lists[i] = at->second;
    }
    return lists;
}

} // namespace

ScanOutcome ScanTapeSet(Program& program, MediaCatalog& catalog, bool sequential) {
    ScanOutcome outcome;
    // One scope for the whole scan: the restore of the run lists inside it does not clean
    // the work directory of them when it ends.
    WorkDirScope workFiles(program.host, program.state, "Scan Tape Set");
    if (!workFiles) return outcome;
    const CatalogLoad load =
        sequential ? LoadCatalogRecordByRecord(program) : LoadCatalogThroughEndMarker(program);
    if (program.state.CancelFlag || !load.loaded) return outcome;
    // Copied out of the program's state, like the set's date and text below, before
    // RestoreRunLists runs another restore on that same state.
    std::vector<SetRecord> records;
    const StoredRecordEnds& ends = program.tape.LoadedRecords;
    records.reserve(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i)
        records.push_back({ends.NameOf(i), ends.EndOf(i)});
    const TTapeDescription set(program.state.TapeDescription);
    const double setDate = set.SetDate();
    const std::string setText = set.DescriptionText();

    const auto lists = RestoreRunLists(program, records, program.state.WorkDir + "scan/");
    // Last look at the cancel flag: up to here the catalog is unchanged, and from ForgetSet on the
    // scan runs through.
    if (program.state.CancelFlag) return outcome;

    try {
        // Takes out what an earlier scan or backup recorded for this set, so scanning again does
        // not enter its runs twice.
        catalog.ForgetSet(setDate, setText);
        std::size_t first = 0;
        double lastDate = setDate;
        // Enters one run made of the records from `first` up to but not including `last`. With run
        // lists at 4 and 9 of 12 records, the runs get 0 to 3 and 5 to 8, and records 10 and 11
        // are left for the unlisted rest.
        const auto add = [&](const RunList& list, std::size_t last, bool complete) {
            // Stays 0 when the list names no base or the catalog does not know it. A base in this
            // same set is found because earlier runs are added first.
            std::int64_t baseRun = 0;
            if (list.baseDate != 0)
                if (const auto run = catalog.RunAt(list.job, list.baseDate)) baseRun = run->id;
            std::int64_t unknown = 0;
            // A kept file's version is in the set its line names, saved before this run.
            const KeptLookup kept =
                [&](const RunList::File& file) -> std::optional<TreeFile> {
                // A line without a set date names no set to look in and is not counted as unknown.
                if (file.setDate == 0) return std::nullopt;
                auto version =
                    catalog.KeptVersion(file.path, file.setDate, list.runDate, file.stamp);
                if (!version) ++unknown;
                return version;
            };
            RunRecord run = RecordOfRun(list, records, first, last, kept);
            if (unknown > 0)
                WriteProtocolLine(program, std::to_string(unknown) + " file(s) the backup of " +
                                               FormatDateTime(list.runDate) +
                                               " kept are in sets not scanned yet: scan the "
                                               "older sets first, then this one again.");
            run.setDate = setDate;
            run.setText = setText;
            run.baseRun = baseRun;
            run.complete = complete;
            catalog.AddRun(run);
            ++outcome.runs;
            outcome.versions += static_cast<std::int64_t>(run.stored.size());
        };
        // The map is ordered by record index, so the runs come in the order in which they lie in
        // the set.
        for (const auto& [index, list] : lists) {
            add(list, index, true);
            // Unlisted records behind the last list get the date of that last run, or the set's
            // date when there are no lists. They count as a complete run only in the second case.
            lastDate = list.runDate;
            first = index + 1;
        }
        // Records behind the last run list: a set of a writer without them, or a run that
        // was cancelled before its list.
        if (first < records.size())
            add(ListOfUnlistedRecords(records, first, records.size(), lastDate), records.size(),
                lists.empty());
        // Reached only when all runs are entered; after a RunError it stays false, which the
        // command reports.
        outcome.read = true;
    } catch (const RunError& error) {
        ShowErrorBox(program, error.what());
    }
    return outcome;
}

void ScanTapeSetCommand(Program& program) {
    std::string error;
    auto catalog = OpenMediaCatalog(program.state, error);
    if (!catalog) {
        program.host.MessageBox("The media catalog " + MediaCatalogPath(program.state) +
                                    " cannot be opened: " + error,
                                "Error", MessageKind::Error, Buttons::Ok);
        return;
    }
    // A flag still set from an earlier cancelled action would end the scan at its first check.
    program.state.CancelFlag = false;
    LoadTapeDescription(program);
    const ScanOutcome outcome = ScanTapeSet(program, *catalog, false);
    // The user's own cancel needs no message, and the test comes first because `read` is false
    // then too.
    if (program.state.CancelFlag) return;
    if (!outcome.read) {
        program.host.MessageBox("The catalog of the tape set could not be read: nothing was "
                                "scanned.",
                                "Error", MessageKind::Error, Buttons::Ok);
        return;
    }
    program.host.ShowMessage(
        "Scanned the set of " +
        FormatDateTime(TTapeDescription(program.state.TapeDescription).SetDate()) + ": " +
        std::to_string(outcome.runs) + " run(s), " + std::to_string(outcome.versions) +
        " file version(s).");
}

} // namespace reelkeep
