/*
 * Runs the loading, auto-saving and saving of jobs and compares three places that have to agree:
 * the options in program.job, the controls the host shows and the job file on disk. Most tests
 * call StartUpLoadJob first, which creates jobs.job when it is missing. Later option changes are
 * written at once to the file named in program.state.JobFileName, unless a load is under way.
 * Edited path lists wait for an explicit save. File dialogs take their answer from the names
 * queued on the host, so a name must be queued before the call, and an empty queue acts as a
 * cancel.
 */
#include "common/errors.h"
#include "common/text_file.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "job_fixture.h"
#include "program/startup.h"

#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::JobTest;
using test::ReadFile;
using test::WriteFile;

// The complete text of a newly created job file, compared byte for byte, so the order of sections
// and keys counts too. Hour=7 is the value the test sets beforehand; without that the hour is 21.
// "Restore Options" and "Name Code Page" are absent because the first auto-save adds them.
const std::string kNewJobFile = "[Backup_files]\n"
                                "Path0=/home/\n"
                                "Path1=/etc/\n"
                                "[Backup_Time]\n"
                                "Hour=7\n"
                                "Minute=30\n"
                                "[Backup_Day]\n"
                                "Monday=1\n"
                                "Tuesday=1\n"
                                "Wednesday=1\n"
                                "Thursday=1\n"
                                "Friday=1\n"
                                "Saturday=1\n"
                                "Sunday=1\n"
                                "[Options]\n"
                                "Short Protocoll=1\n"
                                "Append=0\n"
                                "Autostart Backup=0\n"
                                "Begin Backup at start=0\n"
                                "Verify after Backup=0\n"
                                "Eject Tape after Backup=0\n"
                                "Send Protocoll Email after Backup=0\n"
                                "Exit Reelkeep Backup=0\n"
                                "Do before Backup=\n"
                                "Do before Backup Wait Time=0\n"
                                "Do after Backup=\n"
                                "Do after Backup Wait Time=0\n"
                                "[Compressions]\n"
                                "Softcompression=1\n"
                                "Faktor=9\n"
                                "[Proxy Settings]\n"
                                "Proxy Server IP=\n"
                                "Proxy Port=0\n"
                                "[Restore Settings]\n"
                                "Restore Path=/tmp/\n"
                                "[Email Settings]\n"
                                "From=\n"
                                "To=\n"
                                "Subject=Reelkeep Backup Report\n"
                                "Host=\n"
                                "UserId=\n"
                                "Password=\n";

// The new file takes its hour from the job but holds 0 for the autostart box, although the box is
// ticked and stays ticked. File and controls therefore differ until the next auto-save.
TEST_F(JobTest, AMissingJobFileIsCreatedWhileTheControlsKeepTheirValues) {
    program.job.Hour = 7; // as the spin edit shows it
    host.SetValue(Shown::AutostartBox, 1);
    StartUpLoadJob(program);

    EXPECT_EQ(ReadFile(dir / "jobs.job"), kNewJobFile);
    // The flag has to be down again here, or the auto-save below would write nothing.
    EXPECT_FALSE(program.state.JobLoading);
    EXPECT_TRUE(program.job.AutostartBackup);
    EXPECT_EQ(host.Value(Shown::AutostartBox), 1);
    EXPECT_EQ(program.job.IncludeList, (std::vector<std::string>{"/home/", "/etc/"}));
    EXPECT_EQ(host.Lines(Shown::IncludeList), program.job.IncludeList);
    EXPECT_EQ(host.Text(Shown::OptionsSource), "Options from : " + dir / "jobs.job");
    EXPECT_EQ(host.Text(Shown::ScheduleLabel), "7:30");

    // The first auto-save stores the ticked box and adds the key the new file lacks.
    ChangeJobOption(program, [](JobOptions& job) { job.ShortProtocoll = false; });
    // Only ShortProtocoll was changed, yet the ticked box is stored too: an auto-save writes the
    // other options along with the changed one.
    EXPECT_EQ(Key(dir / "jobs.job", "Options", "Autostart Backup"), "1");
    EXPECT_EQ(Key(dir / "jobs.job", "Options", "Short Protocoll"), "0");
    // Keys that the file lacks are added at the end of their own section, which puts them directly
    // before "[Email Settings]".
    std::string text = ReadFile(dir / "jobs.job");
    EXPECT_NE(text.find("Restore Path=/tmp/\nRestore Options=0\nName Code Page=cp1252\n"
                        "[Email Settings]"),
              std::string::npos);
}

// Gathers many oddities in one file: other case, quotes, gaps in a list, numbers out of range and
// words where numbers belong. None of them may raise a message; each falls back to a usable value.
TEST_F(JobTest, AHandEditedJobFileLoadsAsTheProfileRulesSay) {
    WriteFile(dir / "jobs.job", "; the office job\r\n"
                                "[backup_files]\r\n"
                                "Path0 = \"/Srv/Data/\"\r\n"
                                "Path2=/ignored/\r\n"
                                "[Excluded_files]\r\n"
                                "Path0=/srv/data/cache/\r\n"
                                "Path1= \r\n"
                                "Path2='  '\r\n"
                                "Path3=no Value\r\n"
                                "Path4=/never/read/\r\n"
                                "[BACKUP_TIME]\r\n"
                                "Hour=-3\r\n"
                                "Minute=0x1E\r\n"
                                "[Backup_Day]\r\n"
                                "Sunday=0\r\n"
                                "Monday=maybe\r\n"
                                "[Options]\r\n"
                                "Send Protocoll Email after Backup=1\r\n"
                                "Do before Backup=\"/usr/local/bin/stop db\"\r\n"
                                "Do before Backup Wait Time=1.5\r\n"
                                "[Compressions]\r\n"
                                "Softcompression=0\r\n"
                                "Faktor=12\r\n"
                                "[Proxy Settings]\r\n"
                                "Proxy Server IP=proxy.example\r\n"
                                "Proxy Port=eighty\r\n"
                                "[Restore Settings]\r\n"
                                "Restore Options=7\r\n");
    StartUpLoadJob(program);
    ASSERT_TRUE(host.Messages().empty()) << host.Messages().front().text;

    const JobOptions& job = program.job;
    // The list is read as Path0, Path1 and so on up to the first missing number. There is no Path1
    // here, so Path2 is not reached.
    EXPECT_EQ(job.IncludeList, (std::vector<std::string>{"/Srv/Data/"}));
    // " " goes, two blanks stay; "no Value" ends the list.
    EXPECT_EQ(job.ExcludeList, (std::vector<std::string>{"/srv/data/cache/", "  "}));
    EXPECT_EQ(host.Lines(Shown::ExcludeList), job.ExcludeList);
    // -3 is raised to the lowest hour, 0. The minute is read as hex: 0x1E is 16 + 14 = 30.
    EXPECT_EQ(job.Hour, 0);
    EXPECT_EQ(job.Minute, 30);
    EXPECT_EQ(host.Value(Shown::ScheduleHour), 0);
    // The label does not pad its numbers: minute 5 would show as "0:5".
    EXPECT_EQ(host.Text(Shown::ScheduleLabel), "0:30");
    EXPECT_TRUE(job.BackupDays[0]); // not a number: the default
    // The days run from Monday at index 0 to Sunday at index 6.
    EXPECT_FALSE(job.BackupDays[6]);
    EXPECT_EQ(host.Value(Shown::SundayBox), 0);
    // 12 is above the highest level and comes down to 9. Faktor, CompressionLevel and the control
    // must all show the same number, even while compression is off.
    EXPECT_EQ(job.Faktor, 9);
    EXPECT_EQ(host.Value(Shown::CompressionLevel), 9);
    EXPECT_EQ(job.CompressionLevel, 9);
    EXPECT_FALSE(job.Softcompression);
    // Which parts are visible follows from the loaded options: the compression settings are hidden
    // with Softcompression=0, and the mail page appears because sending the report is on.
    EXPECT_FALSE(host.IsVisible(Shown::CompressionOptions));
    EXPECT_TRUE(host.IsVisible(Shown::EmailPage));
    EXPECT_EQ(job.DoBeforeBackup, "/usr/local/bin/stop db");
    // The wait time is kept as text, so "1.5" is shown as it was written.
    EXPECT_EQ(host.Text(Shown::WaitBefore), "1.5");
    EXPECT_EQ(job.HttpProxyServer, "proxy.example");
    // A port that is not a number counts as 0, while the control goes on showing the text from the
    // file.
    EXPECT_EQ(job.HttpProxyPort, 0);
    EXPECT_EQ(host.Text(Shown::ProxyPort), "eighty");
    // 7 is cut to the highest choice, 2.
    EXPECT_EQ(job.RestoreOptions, 2);
    // The file has no "Restore Path" key. The default used for reading has no slash at its end,
    // unlike the "/tmp/" written into a new job file.
    EXPECT_EQ(job.RestorePath, "/tmp"); // the read default
    EXPECT_EQ(job.EmailSubject, "Reelkeep Backup Report");
    EXPECT_FALSE(job.AutostartBackup);

    // The next auto-save writes the clamped values and leaves comments and lists alone.
    ChangeJobOption(program, [](JobOptions& job) { job.Append = true; });
    const std::string file = dir / "jobs.job";
    // The file said 12 and -3. The auto-save stores what the job holds after loading, so the
    // corrected values replace them.
    EXPECT_EQ(Key(file, "Compressions", "Faktor"), "9");
    EXPECT_EQ(Key(file, "Backup_Time", "Hour"), "0");
    EXPECT_EQ(Key(file, "Options", "Append"), "1");
    std::string text = ReadFile(file);
    // Saving writes LF line ends throughout, also on lines it did not change.
    EXPECT_EQ(text.find("\r"), std::string::npos);
    // With position 0, rfind() matches only at the start of the text. The blanks and quotes around
    // Path0 are still there because an auto-save does not rewrite the lists.
    EXPECT_EQ(text.rfind(
                  "; the office job\n[backup_files]\nPath0 = \"/Srv/Data/\"\nPath2=/ignored/\n", 0),
              0u);
    // Entries that the load never reached stay in the file as well.
    EXPECT_NE(text.find("Path4=/never/read/\n"), std::string::npos);
}

TEST_F(JobTest, ChangesDuringALoadAreNotWrittenButChangesAfterwardsAre) {
    StartUpLoadJob(program);
    const std::string before = ReadFile(dir / "jobs.job");
    {
        // As long as this object lives, JobLoading is set: changes reach the job and the label but
        // not the file. The end of the block allows writing again.
        JobLoadingScope loading(program.state);
        ChangeJobOption(program, [](JobOptions& job) { job.Hour = 5; });
        EXPECT_EQ(host.Text(Shown::ScheduleLabel), "5:30"); // the label follows even then
    }
    EXPECT_EQ(ReadFile(dir / "jobs.job"), before);
    // The hour is already 5 in memory. Setting the same value again still saves, which brings the
    // held-back change into the file.
    ChangeJobOption(program, [](JobOptions& job) { job.Hour = 5; });
    EXPECT_EQ(Key(dir / "jobs.job", "Backup_Time", "Hour"), "5");
}

// Goes through the different ways of changing an option, since each has to update the job, save
// the file and adjust what is shown. The steps build on each other, so their order matters.
TEST_F(JobTest, EveryAutoSaveTriggerUpdatesTheFileAndItsSideEffects) {
    StartUpLoadJob(program);
    const std::string file = dir / "jobs.job";

    ChangeJobOption(program, [](JobOptions& job) { job.Minute = 5; });
    // The hour is the default 21, and the minute is not padded to "05".
    EXPECT_EQ(host.Text(Shown::ScheduleLabel), "21:5");
    EXPECT_EQ(Key(file, "Backup_Time", "Minute"), "5");

    // Switched off and on again, so that both directions of showing and hiding are seen. The file
    // ends up with the last state, 1.
    SetSoftCompression(program, false);
    EXPECT_FALSE(host.IsVisible(Shown::CompressionOptions));
    SetSoftCompression(program, true);
    EXPECT_TRUE(host.IsVisible(Shown::CompressionOptions));
    EXPECT_EQ(Key(file, "Compressions", "Softcompression"), "1");

    SetSendProtocolMail(program, true);
    EXPECT_TRUE(host.IsVisible(Shown::EmailPage));
    EXPECT_EQ(Key(file, "Options", "Send Protocoll Email after Backup"), "1");

    SetCompressionLevel(program, 3);
    EXPECT_EQ(program.job.CompressionLevel, 3);
    // The level is stored under the key "Faktor", the name the job file uses for it.
    EXPECT_EQ(Key(file, "Compressions", "Faktor"), "3");

    EditProxySetting(program.state, program.job, Shown::ProxyPort, "8080");
    EditProxySetting(program.state, program.job, Shown::ProxyServer, "10.0.0.1");
    EXPECT_EQ(program.job.HttpProxyPort, 8080);
    EXPECT_EQ(program.job.HttpProxyServer, "10.0.0.1");
    EXPECT_EQ(Key(file, "Proxy Settings", "Proxy Port"), "8080");
    // An emptied port field counts as 0 and is not an error.
    EditProxySetting(program.state, program.job, Shown::ProxyPort, "");
    EXPECT_EQ(program.job.HttpProxyPort, 0);

    EditOptionText(program.state, program.job, Shown::WaitAfter, "30");
    EditOptionText(program.state, program.job, Shown::MailTo, "ops@example.org");
    ChangeJobOption(program, [](JobOptions& job) { job.RestoreOptions = 1; });
    ChangeJobOption(program, [](JobOptions& job) { job.RestorePath = "/restore/"; });
    EXPECT_EQ(Key(file, "Options", "Do after Backup Wait Time"), "30");
    EXPECT_EQ(Key(file, "Email Settings", "To"), "ops@example.org");
    EXPECT_EQ(Key(file, "Restore Settings", "Restore Options"), "1");
    EXPECT_EQ(Key(file, "Restore Settings", "Restore Path"), "/restore/");

    // Weekday boxes count at once but reach the file only with "&OK".
    WeekdayDialog::SetWeekday(program.job, 1, false);
    // Weekday numbers start at 1 for Monday, while the array starts at 0.
    EXPECT_FALSE(program.job.BackupDays[0]);
    EXPECT_EQ(Key(file, "Backup_Day", "Monday"), "1");
    // Dismissing writes nothing, but it does not take the change back either: the job still holds
    // Monday as off, which is why accepting afterwards stores 0.
    WeekdayDialog::DismissWeekdays(program.host);
    EXPECT_EQ(Key(file, "Backup_Day", "Monday"), "1");
    WeekdayDialog::AcceptWeekdays(program);
    EXPECT_EQ(Key(file, "Backup_Day", "Monday"), "0");
    EXPECT_FALSE(host.IsVisible(Shown::WeekdayDialog));
}

TEST_F(JobTest, SavingToANewNameMovesLaterAutoSavesThere) {
    StartUpLoadJob(program);
    const std::string first = ReadFile(dir / "jobs.job");
    // The target holds a longer list than the job: Save replaces it whole.
    WriteFile(dir / "other.job", "[Backup_files]\nPath0=/a/\nPath1=/b/\nPath2=/c/\n");
    // The empty line in the middle is dropped by the save, so "/etc/" moves up and is stored as
    // Path1.
    EditIncludeList(program.host, program.job, {"/Data/", "", "/etc/"});
    host.QueueFiles({dir / "other.job"});
    SaveJobAs(program);

    // Start-up asks for no file, so the only request comes from the save. It offers the current
    // job file as the name.
    ASSERT_EQ(host.dialogRequests.size(), 1u);
    EXPECT_EQ(host.dialogRequests[0].filter, "Job Files (*.job)|*.job");
    EXPECT_EQ(host.dialogRequests[0].fileName, dir / "jobs.job");
    EXPECT_EQ(host.Page(), Shown::BackupPage);
    // Auto-saves follow this name, so it may change only once the new file has been written.
    EXPECT_EQ(program.state.JobFileName, dir / "other.job");
    EXPECT_EQ(host.Text(Shown::OptionsSource), "Options from : " + dir / "other.job");
    EXPECT_EQ(host.Lines(Shown::IncludeList), (std::vector<std::string>{"/Data/", "/etc/"}));
    EXPECT_EQ(Key(dir / "other.job", "Backup_files", "Path1"), "/etc/");
    // "<missing>" stands for a key that is not there. If the old section were merely updated,
    // Path2=/c/ would survive and return to the list at the next load.
    EXPECT_EQ(Key(dir / "other.job", "Backup_files", "Path2"), "<missing>");
    // An empty list is stored as no section at all.
    EXPECT_FALSE(IniFile::Load(dir / "other.job").SectionExists("Excluded_files"));

    ChangeJobOption(program, [](JobOptions& job) { job.Append = true; });
    EXPECT_EQ(Key(dir / "other.job", "Options", "Append"), "1");
    // The former job file must stay exactly as it was, although the list and an option have
    // changed since.
    EXPECT_EQ(ReadFile(dir / "jobs.job"), first);
}

// A file without the section must load as an empty list. The paths "/home/" and "/etc/" belong to
// a newly created job and must not come back here.
TEST_F(JobTest, AnEmptyIncludeListWritesNoSectionAndLoadsBackEmpty) {
    StartUpLoadJob(program);
    ClearIncludeList(program.host, program.job);
    host.QueueFiles({dir / "jobs.job"});
    SaveJobAs(program);
    EXPECT_FALSE(IniFile::Load(dir / "jobs.job").SectionExists("Backup_files"));
    // Gives the load something to clear; with a list that is already empty, the checks below would
    // pass even if the load did nothing. The name is queued again because each dialog needs its
    // own answer.
    EditIncludeList(program.host, program.job, {"/stale/"});
    host.QueueFiles({dir / "jobs.job"});
    LoadChosenJobFile(program);
    EXPECT_TRUE(program.job.IncludeList.empty());
    EXPECT_TRUE(host.Lines(Shown::IncludeList).empty());
}

TEST_F(JobTest, CancelledDialogsChangeNothing) {
    StartUpLoadJob(program);
    // A completed save would remove the empty entry, so finding it again shows that a cancelled
    // one does not tidy up the list.
    EditIncludeList(program.host, program.job, {"", "/x/"});
    LoadChosenJobFile(program); // no answer queued: cancelled
    SaveJobAs(program);
    EXPECT_EQ(program.state.JobFileName, dir / "jobs.job");
    EXPECT_EQ(program.job.IncludeList, (std::vector<std::string>{"", "/x/"}));
}

TEST_F(JobTest, LoadingANameThatDoesNotExistCreatesThatJob) {
    StartUpLoadJob(program);
    // Moves the hour away from the default 21, so the check below can tell that the new file takes
    // over the running job's value.
    ChangeJobOption(program, [](JobOptions& job) { job.Hour = 4; });
    host.QueueFiles({dir / "fresh.job"});
    LoadChosenJobFile(program);
    EXPECT_EQ(program.state.JobFileName, dir / "fresh.job");
    EXPECT_EQ(Key(dir / "fresh.job", "Backup_Time", "Hour"), "4");
    EXPECT_EQ(program.job.IncludeList, (std::vector<std::string>{"/home/", "/etc/"}));
}

TEST_F(JobTest, ADiskImageJobLocksTheListsUntilAnotherJobIsLoaded) {
    // The first path, "harddisk 0", is what makes this a disk image job. The second must have no
    // effect.
    WriteFile(dir / "disk.job", "[Backup_files]\nPath0=harddisk 0\nPath1=/ignored/\n");
    // Also creates jobs.job, the ordinary job that lifts the lock further down.
    StartUpLoadJob(program);
    host.QueueFiles({dir / "disk.job"});
    LoadChosenJobFile(program);
    EXPECT_FALSE(host.IsEnabled(Shown::IncludeList));
    EXPECT_FALSE(host.IsEnabled(Shown::AddIncludeDirectoryButton));
    EXPECT_TRUE(host.IsEnabled(Shown::LoadJobButton)); // Load stays usable
    // The lock belongs to the loaded job and must not outlast it, or the lists could not be edited
    // again.
    host.QueueFiles({dir / "jobs.job"});
    LoadChosenJobFile(program);
    EXPECT_TRUE(host.IsEnabled(Shown::IncludeList));
    EXPECT_TRUE(host.IsEnabled(Shown::AddIncludeDirectoryButton));
}

TEST_F(JobTest, AJobFileThatCannotBeWrittenLeavesEverythingAsItWas) {
    StartUpLoadJob(program);
    const std::string file = dir / "jobs.job";
    const std::string before = ReadFile(file);
    ::chmod(file.c_str(), 0444);

    try {
        // The auto-save runs inside this call, so its error comes out here and the caller has to
        // handle it.
        ChangeJobOption(program, [](JobOptions& job) { job.Append = true; });
        FAIL() << "the auto-save reported success";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create/write file " + file),
                  std::string::npos);
    }
    EXPECT_EQ(ReadFile(file), before);

    // A Save onto the read-only file neither replaces it nor switches the job over.
    host.QueueFiles({file});
    EXPECT_THROW(SaveJobAs(program), RunError);
    EXPECT_EQ(ReadFile(file), before);

    // A Load whose new file cannot be created keeps the job, the lists and the label.
    const auto label = host.Text(Shown::OptionsSource);
    // The parent directories are missing, so creating the new job file fails in the middle of the
    // load.
    host.QueueFiles({dir / "missing/dir/x.job"});
    EXPECT_THROW(LoadChosenJobFile(program), RunError);
    // The flag must also come down when the load ends with an exception. If it stayed up, later
    // changes would silently not be saved.
    EXPECT_FALSE(program.state.JobLoading);
    EXPECT_EQ(program.state.JobFileName, file);
    EXPECT_EQ(host.Text(Shown::OptionsSource), label);
    EXPECT_EQ(host.Lines(Shown::IncludeList), (std::vector<std::string>{"/home/", "/etc/"}));
}

// A load chosen in the dialog passes its error on to the caller. Start-up catches it and shows one
// message instead, so the program can still open.
TEST_F(JobTest, StartUpShowsAJobFileThatCannotBeCreatedAndGoesOn) {
    program.state.JobFileName = dir / "missing/jobs.job";
    StartUpLoadJob(program);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].caption, "Error");
    EXPECT_FALSE(program.state.JobLoading);
}

TEST_F(JobTest, TheStartLoadsTheDefaultJobThenTheOneOnTheCommandLine) {
    WriteFile(dir / "night.job", "[Backup_Time]\nHour=2\n");
    program.arguments = {dir / "night.job", "start"};
    // At this stage only the default job is loaded, which is why the hour is still 21. The file
    // named on the command line waits for the first tick.
    PrepareProgram(program, dir.path());
    EXPECT_TRUE(FileExists(dir / "jobs.job"));
    EXPECT_EQ(program.job.Hour, 21);
    RunStartupTick(program);
    EXPECT_EQ(program.state.JobFileName, dir / "night.job");
    EXPECT_EQ(program.job.Hour, 2);

    // A named file that does not exist leaves the default job.
    program.arguments = {dir / "none.job"};
    // The tick left night.job as the current name; putting it back lets the check below see
    // whether the failed load touches it.
    program.state.JobFileName = dir / "jobs.job";
    // Unlike a name chosen in the load dialog, a missing file on the command line is not created;
    // the call returns false.
    EXPECT_FALSE(LoadCommandLineJob(program));
    EXPECT_EQ(program.state.JobFileName, dir / "jobs.job");
    EXPECT_FALSE(FileExists(dir / "none.job"));
}

} // namespace
} // namespace reelkeep
