/*
 * Keeps the include and exclude lists of a job in step with the controls that show them, and runs
 * the folder picker that feeds them. Changes made by buttons go to the vector in JobOptions first
 * and then to the control, while hand edits update only the vector. ClearedLines and
 * ClearedFromInclude hold one undo step shared by both lists. The picker works in two steps: a
 * selection stores PickerPath, and a later add or exclude uses it, with DirPickerForBackup
 * deciding whether an add goes to the include list or the restore path.
 */
#include "job/job_lists.h"

#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "shell/busy_state.h"

#include <filesystem>

namespace reelkeep {

Shown ListControl(JobList list) {
    return list == JobList::Include ? Shown::IncludeList : Shown::ExcludeList;
}

std::vector<std::string>& ListOf(JobOptions& job, JobList list) {
    return list == JobList::Include ? job.IncludeList : job.ExcludeList;
}

// Walking backwards keeps the index valid, since an erase only shifts lines already looked at.
// {"a", "", " ", "b"} loses index 2, then index 1, and ends as {"a", "b"}. With no lines the loop
// test fails before anything is read.
void NormaliseLines(std::vector<std::string>& lines) {
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].empty() || lines[i] == " ") lines.erase(lines.begin() + static_cast<long>(i));
}

void NormaliseList(Host& host, JobOptions& job, JobList list) {
    NormaliseLines(ListOf(job, list));
    host.SetLines(ListControl(list), ListOf(job, list));
}

void SetList(Host& host, JobOptions& job, JobList list, std::vector<std::string> lines) {
    ListOf(job, list) = std::move(lines);
    host.SetLines(ListControl(list), ListOf(job, list));
}

namespace {

std::string ListName(JobList list) {
    return list == JobList::Include ? "Include" : "Exclude";
}

// Takes its argument by value, so callers get a normalised copy and the job's own list stays as it
// is.
std::vector<std::string> Normalised(std::vector<std::string> lines) {
    NormaliseLines(lines);
    return lines;
}

JobList ClearedList(const JobOptions& job) {
    return job.ClearedFromInclude ? JobList::Include : JobList::Exclude;
}

// The undo of a "Clear" holds only while the list it emptied is still empty.
void ForgetClearedLinesOnceRefilled(Host& host, JobOptions& job, JobList list) {
    // ClearedFromInclude has a meaning only while ClearedLines holds something, so emptiness is
    // tested first.
    if (job.ClearedLines.empty() || ClearedList(job) != list) return;
    if (ListOf(job, list).empty()) return;
    job.ClearedLines.clear();
    host.SetVisible(Shown::UndoClear, false);
}

// There is one undo step for both lists: clearing Include and then a filled Exclude leaves only
// the Exclude lines to bring back. The lines are copied before SetList empties the list. When
// nothing but blank lines was there, the function returns early and an earlier undo stays
// available.
void ClearList(Host& host, JobOptions& job, JobList list) {
    std::vector<std::string> lines = Normalised(ListOf(job, list));
    SetList(host, job, list, {});
    if (lines.empty()) return;
    job.ClearedLines = std::move(lines);
    job.ClearedFromInclude = list == JobList::Include;
    host.SetVisible(Shown::UndoClear, true);
    host.SetText(Shown::StatusLine,
                 ListName(list) + " list cleared: Undo (Ctrl+Z) brings it back.");
}

} // namespace

void AppendToList(Host& host, JobOptions& job, JobList list, const std::string& line) {
    ListOf(job, list).push_back(line);
    host.AppendLine(ListControl(list), line);
    ForgetClearedLinesOnceRefilled(host, job, list);
}

// The lines are stored as typed, blank ones included, and the control is not rewritten.
void EditIncludeList(Host& host, JobOptions& job, std::vector<std::string> lines) {
    job.IncludeList = std::move(lines);
    ForgetClearedLinesOnceRefilled(host, job, JobList::Include);
}

void EditExcludeList(Host& host, JobOptions& job, std::vector<std::string> lines) {
    job.ExcludeList = std::move(lines);
    ForgetClearedLinesOnceRefilled(host, job, JobList::Exclude);
}

void UndoClearList(Host& host, JobOptions& job) {
    if (job.ClearedLines.empty()) {
        host.SetText(Shown::StatusLine, "Nothing to undo.");
        return;
    }
    const JobList list = ClearedList(job);
    host.ShowPage(Shown::BackupPage);
    SetList(host, job, list, std::move(job.ClearedLines));
    // An empty ClearedLines is the sign that nothing can be undone, so a second undo ends in the
    // early return above.
    job.ClearedLines.clear();
    host.SetVisible(Shown::UndoClear, false);
    host.SetText(Shown::StatusLine, ListName(list) + " list restored.");
}

void RememberStoredLists(JobOptions& job) {
    job.StoredIncludeList = Normalised(job.IncludeList);
    job.StoredExcludeList = Normalised(job.ExcludeList);
}

// Both sides are normalised, so {"/home/", ""} equals a stored {"/home/"}. A different order or a
// repeated line does count as a change.
bool ListsChangedSinceStored(const JobOptions& job) {
    return Normalised(job.IncludeList) != job.StoredIncludeList ||
           Normalised(job.ExcludeList) != job.StoredExcludeList;
}

namespace {

// Both uses share one panel, which offers either the add button or the exclude button, not both.
void ShowPicker(Host& host, bool addVisible) {
    host.SetVisible(Shown::FileSelectAdd, addVisible);
    host.SetVisible(Shown::FileSelectExclude, !addVisible);
    host.SetVisible(Shown::FileSelect, true);
}

void AddFiles(Host& host, JobOptions& job, JobList list) {
    FileDialogRequest request{"", "", kAddFilesFilter, true};
    request.filterIndex = 2;
    auto files = host.OpenFileDialog(request);
    if (files.empty()) return;
    // Rewrites the control from the cleaned list first, so the lines appended next land at the
    // same place in both.
    NormaliseList(host, job, list);
    for (const auto& file : files)
        AppendToList(host, job, list, file);
}

} // namespace

void PickIncludeDirectory(Host& host, JobOptions& job) {
    job.DirPickerForBackup = true;
    host.ShowPage(Shown::BackupPage);
    ShowPicker(host, true);
}

void PickExcludeDirectory(Host& host) {
    // DirPickerForBackup is left alone here because ExcludeSelectedFolder does not read it.
    ShowPicker(host, false);
}

void OpenDirPickerForRestore(Host& host, JobOptions& job) {
    job.DirPickerForBackup = false;
    ShowPicker(host, true);
}

void AddIncludeFiles(Host& host, JobOptions& job) {
    host.ShowPage(Shown::BackupPage);
    AddFiles(host, job, JobList::Include);
}

void AddExcludeFiles(Host& host, JobOptions& job) {
    AddFiles(host, job, JobList::Exclude);
}

void ClearIncludeList(Host& host, JobOptions& job) {
    host.ShowPage(Shown::BackupPage);
    UnlockLists(host);
    ClearList(host, job, JobList::Include);
}

void ClearExcludeList(Host& host, JobOptions& job) {
    ClearList(host, job, JobList::Exclude);
}

namespace FolderPicker {

void SelectFolder(Host& host, JobOptions& job, const std::string& folderPath) {
    std::string path = folderPath;
    if (!path.empty() && path.back() != '/') path += '/';
    job.PickerPath = path;
    host.SetText(Shown::FileSelectPath, path);
    // Removes the message that a failed SelectTypedFolder may have left.
    host.SetText(Shown::FileSelectNote, "");
}

bool SelectTypedFolder(Host& host, JobOptions& job, const std::string& typed) {
    std::error_code error;
    // The empty test guards front(), and relative paths are refused. The error_code overload makes
    // a failed lookup count as "no directory" instead of throwing.
    if (!typed.empty() && typed.front() == '/' && std::filesystem::is_directory(typed, error)) {
        // "/home//a/../b/" becomes "/home/b/", loses its last slash, and gets it back in
        // SelectFolder. The size test keeps "/" from becoming empty.
        std::string folder = std::filesystem::path(typed).lexically_normal().string();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        SelectFolder(host, job, folder);
        return true;
    }
    // Drops any earlier selection, so that adding or excluding does nothing until a valid folder
    // is chosen.
    job.PickerPath.clear();
    host.SetText(Shown::FileSelectPath, typed);
    host.SetText(Shown::FileSelectNote,
                 typed.empty() ? "" : "There is no directory \"" + typed + "\".");
    return false;
}

void AddSelectedFolder(Program& program) {
    if (program.job.PickerPath.empty()) return;
    // In this case the picker stays open, so several folders can be added in a row; the restore
    // case below closes it.
    if (program.job.DirPickerForBackup) {
        NormaliseList(program.host, program.job, JobList::Include);
        AppendToList(program.host, program.job, JobList::Include, program.job.PickerPath);
        return;
    }
    program.host.SetText(Shown::RestorePath, program.job.PickerPath);
    ChangeJobOption(program, [](JobOptions& job) { job.RestorePath = job.PickerPath; });
    program.host.SetVisible(Shown::FileSelect, false);
}

void ExcludeSelectedFolder(Host& host, JobOptions& job) {
    if (job.PickerPath.empty()) return;
    NormaliseList(host, job, JobList::Exclude);
    AppendToList(host, job, JobList::Exclude, job.PickerPath);
}

void ClosePicker(Host& host) {
    host.SetVisible(Shown::FileSelect, false);
}

} // namespace FolderPicker

} // namespace reelkeep
