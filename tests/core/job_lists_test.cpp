/*
 * Drives a job's include and exclude lists, by editing their lines and through the folder picker
 * and the file dialog, and compares the job's own lists with what the test host shows. A picker
 * round begins with an opening call that settles where the folder will go, then selects a folder,
 * then adds or excludes it. Within a test all steps share one program and host, so later checks
 * build on the calls before them.
 */
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "job_fixture.h"
#include "shell/busy_state.h"

namespace reelkeep {
namespace {

using test::JobTest;

using Lines = std::vector<std::string>;

TEST(NormaliseLines, RemovesOnlyEmptyAndOneBlankLines) {
    // Only a line that is empty or exactly one blank goes. Two blanks, the leading blank of " x",
    // the second "/Data/" and the differently cased "/data/" all stay, in their order.
    Lines lines = {"", "/Data/", " ", "  ", "/data/", "/Data/", "", " x", ""};
    NormaliseLines(lines);
    EXPECT_EQ(lines, (Lines{"/Data/", "  ", "/data/", "/Data/", " x"}));
}

TEST_F(JobTest, ThePickerAddsDirectoriesToTheIncludeList) {
    // The one-blank line is dropped once folders are added, so the list expected at the end starts
    // with /Srv/.
    EditIncludeList(program.host, program.job, {" ", "/Srv/"});
    PickIncludeDirectory(program.host, program.job);
    EXPECT_TRUE(program.job.DirPickerForBackup);
    EXPECT_EQ(host.Page(), Shown::BackupPage);
    EXPECT_TRUE(host.IsVisible(Shown::FileSelect));
    EXPECT_TRUE(host.IsVisible(Shown::FileSelectAdd));
    EXPECT_FALSE(host.IsVisible(Shown::FileSelectExclude));

    struct Case {
        const char* folder;
        const char* line;
    };
    // A folder gets a closing slash only where it lacks one: /ab becomes /ab/, while / and /tmp/
    // stay as they are. /home/Ann comes twice to show that duplicates are kept.
    for (const Case c : {Case{"/", "/"}, Case{"/ab", "/ab/"}, Case{"/home/Ann", "/home/Ann/"},
                         Case{"/home/Ann", "/home/Ann/"}, Case{"/tmp/", "/tmp/"}}) {
        FolderPicker::SelectFolder(program.host, program.job, c.folder);
        EXPECT_EQ(host.Text(Shown::FileSelectPath), c.line);
        FolderPicker::AddSelectedFolder(program);
    }
    EXPECT_EQ(program.job.IncludeList,
              (Lines{"/Srv/", "/", "/ab/", "/home/Ann/", "/home/Ann/", "/tmp/"}));
    EXPECT_EQ(host.Lines(Shown::IncludeList), program.job.IncludeList);
    EXPECT_TRUE(host.IsVisible(Shown::FileSelect)); // stays open for more
    FolderPicker::ClosePicker(program.host);
    EXPECT_FALSE(host.IsVisible(Shown::FileSelect));
}

TEST_F(JobTest, ThePickerExcludesAndSetsTheRestorePath) {
    StartUpLoadJob(program);
    EditExcludeList(program.host, program.job, {"", "/var/cache/"});
    PickExcludeDirectory(program.host);
    // The button on offer follows from how the picker was opened: Add is hidden for excluding and
    // returns when it is reopened for the restore path.
    EXPECT_FALSE(host.IsVisible(Shown::FileSelectAdd));
    EXPECT_TRUE(host.IsVisible(Shown::FileSelectExclude));
    FolderPicker::SelectFolder(program.host, program.job, "/var/tmp");
    FolderPicker::ExcludeSelectedFolder(program.host, program.job);
    EXPECT_EQ(host.Lines(Shown::ExcludeList), (Lines{"/var/cache/", "/var/tmp/"}));

    OpenDirPickerForRestore(program.host, program.job);
    EXPECT_FALSE(program.job.DirPickerForBackup);
    EXPECT_TRUE(host.IsVisible(Shown::FileSelectAdd));
    FolderPicker::SelectFolder(program.host, program.job, "/srv/restore");
    FolderPicker::AddSelectedFolder(program);
    EXPECT_EQ(program.job.RestorePath, "/srv/restore/");
    EXPECT_EQ(host.Text(Shown::RestorePath), "/srv/restore/");
    // The restore path is a single value, so adding a folder closes the picker, unlike for the
    // include list, and reaches the job file without a separate save.
    EXPECT_FALSE(host.IsVisible(Shown::FileSelect));
    EXPECT_EQ(Key(dir / "jobs.job", "Restore Settings", "Restore Path"), "/srv/restore/");
    EXPECT_EQ(host.Lines(Shown::ExcludeList), (Lines{"/var/cache/", "/var/tmp/"}));
}

TEST_F(JobTest, AddingFilesKeepsTheirCaseAndACancelLeavesTheListAlone) {
    EditIncludeList(program.host, program.job, {" ", "/etc/"});
    AddIncludeFiles(program.host, program.job); // cancelled
    // A cancelled dialog does not even tidy the list: the one-blank line is still there and goes
    // with the first successful add.
    EXPECT_EQ(program.job.IncludeList, (Lines{" ", "/etc/"}));
    ASSERT_EQ(host.dialogRequests.size(), 1u);
    const FileDialogRequest& request = host.dialogRequests[0];
    EXPECT_EQ(request.filter, "Text files (*.txt)|*.txt|All files (*)|*");
    // The filter holds two pairs of name and pattern and the index counts from one, so 2 selects
    // all files.
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_TRUE(request.multiSelect);

    host.QueueFiles({"/home/Ann/Report.TXT", "/home/Ann/a b.doc"});
    AddIncludeFiles(program.host, program.job);
    EXPECT_EQ(host.Lines(Shown::IncludeList),
              (Lines{"/etc/", "/home/Ann/Report.TXT", "/home/Ann/a b.doc"}));

    host.QueueFiles({"/tmp/X"});
    AddExcludeFiles(program.host, program.job);
    EXPECT_EQ(program.job.ExcludeList, (Lines{"/tmp/X"}));
}

TEST_F(JobTest, ClearingTheIncludeListUnlocksTheLists) {
    EditIncludeList(program.host, program.job, {"harddisk 1"});
    EditExcludeList(program.host, program.job, {"/x/"});
    LockLists(program.host);
    ClearExcludeList(program.host, program.job);
    EXPECT_TRUE(program.job.ExcludeList.empty());
    // Clearing the exclude list leaves the lock in place; it goes when the include list is
    // cleared, for both lists at once.
    EXPECT_FALSE(host.IsEnabled(Shown::AddIncludeDirectoryButton));
    ClearIncludeList(program.host, program.job);
    EXPECT_TRUE(program.job.IncludeList.empty());
    EXPECT_TRUE(host.Lines(Shown::IncludeList).empty());
    EXPECT_TRUE(host.IsEnabled(Shown::AddIncludeDirectoryButton));
    EXPECT_TRUE(host.IsEnabled(Shown::ExcludeList));
}

} // namespace
} // namespace reelkeep
