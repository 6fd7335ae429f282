#include "job/job_lists.h"

#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "shell/busy_state.h"

#include <filesystem>

namespace reelkeep {

std::string ListControl(JobList list) {
    return list == JobList::Include ? "Memo5" : "Memo1";
}

std::vector<std::string>& ListOf(Program& program, JobList list) {
    return list == JobList::Include ? program.job.IncludeList : program.job.ExcludeList;
}

void NormaliseLines(std::vector<std::string>& lines) {
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].empty() || lines[i] == " ") lines.erase(lines.begin() + static_cast<long>(i));
}

void NormaliseList(Program& program, JobList list) {
    NormaliseLines(ListOf(program, list));
    program.host.SetLines(ListControl(list), ListOf(program, list));
}

void SetList(Program& program, JobList list, std::vector<std::string> lines) {
    ListOf(program, list) = std::move(lines);
    program.host.SetLines(ListControl(list), ListOf(program, list));
}

void AppendToList(Program& program, JobList list, const std::string& line) {
    ListOf(program, list).push_back(line);
    program.host.AppendLine(ListControl(list), line);
}

void EditIncludeList(Program& program, std::vector<std::string> lines) {
    program.job.IncludeList = std::move(lines);
}

void EditExcludeList(Program& program, std::vector<std::string> lines) {
    program.job.ExcludeList = std::move(lines);
}

namespace {

void ShowPicker(Program& program, bool addVisible) {
    program.host.SetVisible(kFileSelectAdd, addVisible);
    program.host.SetVisible(kFileSelectExclude, !addVisible);
    program.host.SetVisible(kFileSelect, true);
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
    program.host.ShowPage(kBackupPage);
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
    program.host.ShowPage(kBackupPage);
    AddFiles(program, JobList::Include);
}

void AddExcludeFiles(Program& program) {
    AddFiles(program, JobList::Exclude);
}

void ClearIncludeList(Program& program) {
    program.host.ShowPage(kBackupPage);
    UnlockLists(program);
    SetList(program, JobList::Include, {});
}

void ClearExcludeList(Program& program) {
    SetList(program, JobList::Exclude, {});
}

namespace FolderPicker {

void SelectFolder(Program& program, const std::string& folderPath) {
    std::string path = folderPath;
    if (!path.empty() && path.back() != '/') path += '/';
    program.job.PickerPath = path;
    program.host.SetText(kFileSelectPath, path);
    program.host.SetText(kFileSelectNote, "");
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
    program.host.SetText(kFileSelectPath, typed);
    program.host.SetText(kFileSelectNote,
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
    program.host.SetText("Edit1", program.job.PickerPath);
    SetRestorePath(program, program.job.PickerPath);
    program.host.SetVisible(kFileSelect, false);
}

void ExcludeSelectedFolder(Program& program) {
    if (program.job.PickerPath.empty()) return;
    NormaliseList(program, JobList::Exclude);
    AppendToList(program, JobList::Exclude, program.job.PickerPath);
}

void ClosePicker(Program& program) {
    program.host.SetVisible(kFileSelect, false);
}

} // namespace FolderPicker

} // namespace reelkeep
