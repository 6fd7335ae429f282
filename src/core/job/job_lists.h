#pragma once

#include "shell/program.h"

#include <string>
#include <vector>

namespace reelkeep {

enum class JobList { Include, Exclude };

// The control that shows a list: Memo5 (include) or Memo1 (exclude).
std::string ListControl(JobList list);
std::vector<std::string>& ListOf(Program& program, JobList list);

// Removes empty lines and lines of exactly one blank, from the last line to the first.
// Nothing else changes: letter case, other blanks, order and duplicates stay.
void NormaliseLines(std::vector<std::string>& lines);
// Normalises one list of the job and shows the result.
void NormaliseList(Program& program, JobList list);

// Replaces a list and shows it.
void SetList(Program& program, JobList list, std::vector<std::string> lines);
// Appends one line as it is and shows it.
void AppendToList(Program& program, JobList list, const std::string& line);

// The user edited the include list (Memo5) or the exclude list (Memo1) by hand.
void Memo5Change(Program& program, std::vector<std::string> lines);
void Memo1Change(Program& program, std::vector<std::string> lines);

// Filter of the add-files dialogs; its second entry is preselected.
inline const std::string kAddFilesFilter = "Textdateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*";

// Names of the directory picker and its controls.
inline const std::string kFileSelect = "File_Select";
inline const std::string kFileSelectPath = "File_Select.Edit1";
inline const std::string kFileSelectAdd = "File_Select.BitBtn1";
inline const std::string kFileSelectExclude = "File_Select.BitBtn3";

// "Dir / Drive" (include page) and Backup > "Add Dir / Drive": the picker adds to the include
// list.
void BitBtn3Click(Program& program);
// "Add Dir / Drive" (exclude page): the picker adds to the exclude list.
void BitBtn4Click(Program& program);
// "Restore to:": the picker's "&Add" sets the restore path.
void OpenDirPickerForRestore(Program& program);
// "Files" (include page) and Backup > "Add Files".
void BitBtn7Click(Program& program);
// "Add Files" (exclude page).
void BitBtn15Click(Program& program);
// "Clear" (include page) and Backup > "Clear": also unlocks the lists.
void BitBtn2Click(Program& program);
// "Clear" (exclude page).
void BitBtn16Click(Program& program);

// The directory picker "Dir / Drive Select".
namespace TFile_Select {
// A folder was selected: its path, ending in "/" ("/" itself stays one character), becomes
// the path that "&Add" and "&Exclude" use. An empty path stays empty.
void ShellTreeView1Change(Program& program, const std::string& folderPath);
// "&Add": appends to the include list, or sets the restore path and closes the picker.
void BitBtn1Click(Program& program);
// "&Exclude": appends to the exclude list.
void BitBtn3Click(Program& program);
// "&Close".
void BitBtn2Click(Program& program);
} // namespace TFile_Select

} // namespace reelkeep
