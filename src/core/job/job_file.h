#pragma once

#include "common/ini_file.h"
#include "job/job_options.h"
#include "shell/program.h"

#include <string>
#include <vector>

namespace reelkeep {

// Filter of the Load and Save dialogs.
inline const std::string kJobFileFilter = "Job Files (*.job)|*.job";
// The include lines of a job file created from scratch.
inline const std::vector<std::string> kNewJobIncludeList = {"/home/", "/etc/"};

// Sets JobLoading for its lifetime and clears it again, also when the load throws.
class JobLoadingScope {
  public:
    explicit JobLoadingScope(ProgramState& state) : state_(state) { state_.JobLoading = true; }
    ~JobLoadingScope() { state_.JobLoading = false; }
    JobLoadingScope(const JobLoadingScope&) = delete;
    JobLoadingScope& operator=(const JobLoadingScope&) = delete;

  private:
    ProgramState& state_;
};

// Reads the current job file (JobFileName) into the job and the controls, or creates it with
// the new-file values when it does not exist (the options then keep their values). Then the
// lists are read and normalised, "Options from : " names the file, the schedule label and
// the "Email" page follow the options, and a disk-image job locks the list controls.
// Throws RunError when the file cannot be read or created; the job is then unchanged.
void LoadJob(Program& program);

// The auto-save: writes every option key into the current job file, all at once. Does
// nothing while a job is being loaded; the list sections are left as they are. Throws
// RunError naming the file when it cannot be written.
void SaveJobOptions(ProgramState& state, JobOptions& job);

// Reads the options of a job file into `job` (values out of range are brought into it); lists
// and component settings stay as they are.
void ReadJobOptions(const IniFile& ini, JobOptions& job);

// True when the file holds at least one of the job file's sections.
bool IsJobFile(const std::string& path);

// Both lists and every option key into `ini`.
void WriteJobDocument(IniFile& ini, const JobOptions& job);

// Normalises the lists and writes the whole job into `path`, replacing the file. Throws
// RunError naming the file when it cannot be written.
void SaveJobFile(Host& host, JobOptions& job, const std::string& path);
// Before the window closes: when the lists were changed since the job file was loaded or
// saved, asks whether to save them (Yes saves into the job file, No drops them). False when the
// user cancelled the closing. A failed save throws RunError, and the window stays open.
bool SaveChangedListsBeforeClosing(Program& program);

// Writes every option key, in the job file's order, into `ini`.
void WriteJobOptions(IniFile& ini, const JobOptions& job);

// Sets the schedule label to hour ":" minute without leading zeros ("21:5").
void ShowScheduleLabel(Host& host, JobOptions& job);

// Shows every option of the job in its control, with the side effects of setting it (group
// box, "Email" page, compression level, proxy).
void PushJobOptions(Program& program);

// The job the weekday dialog's creation loads at start: the default job file, created when
// missing. A failure is shown in an error box and the start goes on.
void StartUpLoadJob(Program& program);

// The first tick's job: when the first command-line argument names an existing file, it
// becomes the job file and is loaded. True when a job was loaded.
bool LoadCommandLineJob(Program& program);

// Load command (buttons "Load", menu Backup > "Load").
void LoadChosenJobFile(Program& program);
// Save command (buttons "Save", menu Backup > "Save"): lists and options into the chosen
// file, which replaces any earlier file of that name as a whole.
void SaveJobAs(Program& program);

} // namespace reelkeep
