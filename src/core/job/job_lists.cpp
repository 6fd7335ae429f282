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

void NormaliseLines(std::vector<std::string>& lines) {
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].empty() || lines[i] == " ") lines.erase(lines.begin() + static_cast<long>(i));
}

void NormaliseList(Program& program, JobList list) {
    NormaliseLines(ListOf(program.job, list));
    program.host.SetLines(ListControl(list), ListOf(program.job, list));
}

void SetList(Program& program, JobList list, std::vector<std::string> lines) {
    ListOf(program.job, list) = std::move(lines);
    program.host.SetLines(ListControl(list), ListOf(program.job, list));
}

namespace {

std::string ListName(JobList list) {
    return list == JobList::Include ? "Include" : "Exclude";
}

std::vector<std::string> Normalised(std::vector<std::string> lines) {
    NormaliseLines(lines);
    return lines;
}

JobList ClearedList(const Program& program) {
    return program.job.ClearedFromInclude ? JobList::Include : JobList::Exclude;
}

// The undo of a "Clear" holds only while the list it emptied is still empty.
void ForgetClearedLinesOnceRefilled(Program& program, JobList list) {
    if (program.job.ClearedLines.empty() || ClearedList(program) != list) return;
    if (ListOf(program.job, list).empty()) return;
    program.job.ClearedLines.clear();
    program.host.SetVisible(Shown::UndoClear, false);
}

void ClearList(Program& program, JobList list) {
    std::vector<std::string> lines = Normalised(ListOf(program.job, list));
    SetList(program, list, {});
    if (lines.empty()) return;
    program.job.ClearedLines = std::move(lines);
    program.job.ClearedFromInclude = list == JobList::Include;
    program.host.SetVisible(Shown::UndoClear, true);
    program.host.SetText(Shown::StatusLine,
                         ListName(list) + " list cleared: Undo (Ctrl+Z) brings it back.");
}

} // namespace

void AppendToList(Program& program, JobList list, const std::string& line) {
    ListOf(program.job, list).push_back(line);
    program.host.AppendLine(ListControl(list), line);
    ForgetClearedLinesOnceRefilled(program, list);
}

void EditIncludeList(Program& program, std::vector<std::string> lines) {
    program.job.IncludeList = std::move(lines);
    ForgetClearedLinesOnceRefilled(program, JobList::Include);
}

void EditExcludeList(Program& program, std::vector<std::string> lines) {
    program.job.ExcludeList = std::move(lines);
    ForgetClearedLinesOnceRefilled(program, JobList::Exclude);
}

void UndoClearList(Program& program) {
    if (program.job.ClearedLines.empty()) {
        program.host.SetText(Shown::StatusLine, "Nothing to undo.");
        return;
    }
    const JobList list = ClearedList(program);
    program.host.ShowPage(Shown::BackupPage);
    SetList(program, list, std::move(program.job.ClearedLines));
    program.job.ClearedLines.clear();
    program.host.SetVisible(Shown::UndoClear, false);
    program.host.SetText(Shown::StatusLine, ListName(list) + " list restored.");
}

void RememberStoredLists(JobOptions& job) {
    job.StoredIncludeList = Normalised(job.IncludeList);
    job.StoredExcludeList = Normalised(job.ExcludeList);
}

bool ListsChangedSinceStored(const JobOptions& job) {
    return Normalised(job.IncludeList) != job.StoredIncludeList ||
           Normalised(job.ExcludeList) != job.StoredExcludeList;
}

namespace {

void ShowPicker(Program& program, bool addVisible) {
    program.host.SetVisible(Shown::FileSelectAdd, addVisible);
    program.host.SetVisible(Shown::FileSelectExclude, !addVisible);
    program.host.SetVisible(Shown::FileSelect, true);
}

void AddFiles(Program& program, JobList list) {
    FileDialogRequest request{"", "", kAddFilesFilter, true};
    request.filterIndex = 2;
    auto files = program.host.OpenFileDialog(request);
    if (files.empty()) return;
    NormaliseList(program, list);
    for (const auto& file : files)
        AppendToList(program, list, file);
}

} // namespace

void PickIncludeDirectory(Program& program) {
    program.job.DirPickerForBackup = true;
    program.host.ShowPage(Shown::BackupPage);
    ShowPicker(program, true);
}

void PickExcludeDirectory(Program& program) {
    ShowPicker(program, false);
}

void OpenDirPickerForRestore(Program& program) {
    program.job.DirPickerForBackup = false;
    ShowPicker(program, true);
}

void AddIncludeFiles(Program& program) {
    program.host.ShowPage(Shown::BackupPage);
    AddFiles(program, JobList::Include);
}

void AddExcludeFiles(Program& program) {
    AddFiles(program, JobList::Exclude);
}

void ClearIncludeList(Program& program) {
    program.host.ShowPage(Shown::BackupPage);
    UnlockLists(program);
    ClearList(program, JobList::Include);
}

void ClearExcludeList(Program& program) {
    ClearList(program, JobList::Exclude);
}

namespace FolderPicker {

void SelectFolder(Program& program, const std::string& folderPath) {
    std::string path = folderPath;
    if (!path.empty() && path.back() != '/') path += '/';
    program.job.PickerPath = path;
    program.host.SetText(Shown::FileSelectPath, path);
    program.host.SetText(Shown::FileSelectNote, "");
}

bool SelectTypedFolder(Program& program, const std::string& typed) {
    std::error_code error;
    if (!typed.empty() && typed.front() == '/' && std::filesystem::is_directory(typed, error)) {
        std::string folder = std::filesystem::path(typed).lexically_normal().string();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        SelectFolder(program, folder);
        return true;
    }
    program.job.PickerPath.clear();
    program.host.SetText(Shown::FileSelectPath, typed);
    program.host.SetText(Shown::FileSelectNote,
                         typed.empty() ? "" : "There is no directory \"" + typed + "\".");
    return false;
}

void AddSelectedFolder(Program& program) {
    if (program.job.PickerPath.empty()) return;
    if (program.job.DirPickerForBackup) {
        NormaliseList(program, JobList::Include);
        AppendToList(program, JobList::Include, program.job.PickerPath);
        return;
    }
    program.host.SetText(Shown::RestorePath, program.job.PickerPath);
    ChangeJobOption(program, [](JobOptions& job) { job.RestorePath = job.PickerPath; });
    program.host.SetVisible(Shown::FileSelect, false);
}

void ExcludeSelectedFolder(Program& program) {
    if (program.job.PickerPath.empty()) return;
    NormaliseList(program, JobList::Exclude);
    AppendToList(program, JobList::Exclude, program.job.PickerPath);
}

void ClosePicker(Program& program) {
    program.host.SetVisible(Shown::FileSelect, false);
}

} // namespace FolderPicker

} // namespace reelkeep
