#pragma once

#include "job/job_options.h"
#include "shell/program.h"

#include <string>
#include <vector>

namespace reelkeep {

struct JobOptions;

enum class JobList { Include, Exclude };

// Where a list is shown.
Shown ListControl(JobList list);
std::vector<std::string>& ListOf(JobOptions& job, JobList list);

// Removes empty lines and lines of exactly one blank, from the last line to the first.
// Nothing else changes: letter case, other blanks, order and duplicates stay.
void NormaliseLines(std::vector<std::string>& lines);
// Normalises one list of the job and shows the result.
void NormaliseList(Host& host, JobOptions& job, JobList list);

// Replaces a list and shows it.
void SetList(Host& host, JobOptions& job, JobList list, std::vector<std::string> lines);
// Appends one line as it is and shows it.
void AppendToList(Host& host, JobOptions& job, JobList list, const std::string& line);

// The user edited the include list or the exclude list by hand.
void EditIncludeList(Host& host, JobOptions& job, std::vector<std::string> lines);
void EditExcludeList(Host& host, JobOptions& job, std::vector<std::string> lines);

// Filter of the add-files dialogs; its second entry is preselected.
inline const std::string kAddFilesFilter = "Text files (*.txt)|*.txt|All files (*)|*";

// "Dir / Drive" (include page) and Backup > "Add Dir / Drive": the picker adds to the include
// list.
void PickIncludeDirectory(Host& host, JobOptions& job);
// "Add Dir / Drive" (exclude page): the picker adds to the exclude list.
void PickExcludeDirectory(Host& host);
// "Restore to:": the picker's "&Add" sets the restore path.
void OpenDirPickerForRestore(Host& host, JobOptions& job);
// "Files" (include page) and Backup > "Add Files".
void AddIncludeFiles(Host& host, JobOptions& job);
// "Add Files" (exclude page).
void AddExcludeFiles(Host& host, JobOptions& job);
// "Clear" (include page) and Backup > "Clear": also unlocks the lists.
void ClearIncludeList(Host& host, JobOptions& job);
// "Clear" (exclude page).
void ClearExcludeList(Host& host, JobOptions& job);
// A "Clear" of a list that held lines shows Shown::UndoClear; "Undo" (Ctrl+Z) puts the lines
// back while that list is still empty.
void UndoClearList(Host& host, JobOptions& job);

// The lists as the job file holds them now (after loading or saving it), and whether they
// were changed since; empty lines do not count.
void RememberStoredLists(JobOptions& job);
bool ListsChangedSinceStored(const JobOptions& job);

// The directory picker "Dir / Drive Select".
namespace FolderPicker {
// A folder was selected: its path, ending in "/" ("/" itself stays one character), becomes
// the path that "&Add" and "&Exclude" use. An empty path stays empty.
void SelectFolder(Host& host, JobOptions& job, const std::string& folderPath);
// A full path typed into the picker's path field: a directory that is there is selected as
// above (".." and doubled "/" resolved as written); anything else selects nothing, keeps the
// field as typed and the picker says so. Gives whether a folder is selected.
bool SelectTypedFolder(Host& host, JobOptions& job, const std::string& typed);
// "&Add": appends to the include list, or sets the restore path and closes the picker.
// Nothing while no folder is selected.
void AddSelectedFolder(Program& program);
// "&Exclude": appends to the exclude list; nothing while no folder is selected.
void ExcludeSelectedFolder(Host& host, JobOptions& job);
// "&Close".
void ClosePicker(Host& host);
} // namespace FolderPicker

} // namespace reelkeep
