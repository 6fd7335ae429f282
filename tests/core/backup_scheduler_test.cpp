/*
 * Drives the minute tick and the startup tick by hand and counts "Backup startet at: " lines in
 * the protocol to see whether a backup began. The fixture's clock is set before a tick, so date
 * and minute are chosen by the test and nothing waits for real time. RunSchedulerTick decides from
 * the autostart flag, the ticked weekday, the set minute and whether the drive is held, while
 * RunStartupTick decides from the program arguments and the job's start option. A backup that
 * starts runs to its end inside the tick, so results can be checked right after the call.
 */
#include "backup/scheduler.h"
#include "backup_fixture.h"

#include "common/date_time.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "program/startup.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::ReadFile;
using test::WriteFile;

constexpr const char* kStarted = "Backup startet at: ";

// 19 December 2026 is a Saturday, the 20th a Sunday, the 21st a Monday.
TEST(Scheduler, StartsOnlyAtTheSetMinuteOfATickedDay) {
    // Midnight is the set time, so the weekday has to be that of the day just begun: Sunday the
    // 20th at 00:00 looks at the last array element. Each failing row changes one condition, and
    // the last row shows that 00:00:59 still belongs to the minute.
    const struct {
        const char* name;
        int day, hour, minute; // the clock, in December 2026
        bool autostart;
        std::array<bool, 7> days; // Monday .. Sunday
        bool starts;
    } cases[] = {
        {"midnight into a ticked Sunday", 20, 0, 0, true, {0, 0, 0, 0, 0, 0, 1}, true},
        {"Saturday is not ticked", 19, 0, 0, true, {0, 0, 0, 0, 0, 0, 1}, false},
        {"a minute late", 20, 0, 1, true, {0, 0, 0, 0, 0, 0, 1}, false},
        {"an hour late", 20, 1, 0, true, {0, 0, 0, 0, 0, 0, 1}, false},
        {"autostart cleared", 20, 0, 0, false, {1, 1, 1, 1, 1, 1, 1}, false},
        {"seconds into the minute", 21, 0, 0, true, {1, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFixture f;
        f.Put("file", "data");
        f.program.job.Hour = 0;
        f.program.job.Minute = 0;
        f.program.job.AutostartBackup = c.autostart;
        f.program.job.BackupDays = c.days;
        f.clock.now = DateTimeFromLocal(2026, 12, c.day, c.hour, c.minute,
                                        std::string(c.name) == "seconds into the minute" ? 59 : 0);
        RunSchedulerTick(f.program);
        EXPECT_EQ(f.ProtocolCount(kStarted), c.starts ? 1 : 0);
        EXPECT_FALSE(f.program.state.BackupRunning);
    }
}

TEST(Scheduler, NoSecondStartDuringAManualBackup) {
    BackupFixture f;
    f.Put("file", "data");
    f.program.job.AutostartBackup = true;
    f.clock.now = DateTimeFromLocal(2026, 12, 20, 21, 30);
    int ticks = 0;
    // Calls the scheduler from within the running backup at exactly the set minute, so weekday and
    // time both match and the run in progress is what must hold a second start back.
    f.host.onPump = [&] {
        ++ticks;
        RunSchedulerTick(f.program); // the minute tick arrives while the run pumps messages
    };
    EXPECT_TRUE(StartBackupRun(f.program));
    f.host.onPump = nullptr;
    // Without this the test would also pass if the hook had never been called.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(f.ProtocolCount(kStarted), 1);
    // The next tick is a minute later: that day's start is gone.
    f.clock.now = DateTimeFromLocal(2026, 12, 20, 21, 31);
    RunSchedulerTick(f.program);
    EXPECT_EQ(f.ProtocolCount(kStarted), 1);
}

TEST(Scheduler, AnotherTapeOperationSkipsTheStartWithAProtocolLine) {
    BackupFixture f;
    f.Put("file", "data");
    f.program.job.AutostartBackup = true;
    f.clock.now = DateTimeFromLocal(2026, 12, 20, 21, 30);
    // A non-empty holder marks the drive as taken. A manual start answers that with a message box,
    // whereas the scheduler writes a protocol line and gives the day's start up.
    f.program.state.DriveHolder = "Load Catalog";
    const std::string image = f.Image("tape1");
    RunSchedulerTick(f.program);
    EXPECT_EQ(f.ProtocolCount(kStarted), 0);
    EXPECT_EQ(f.ProtocolCount("Scheduled backup at "), 1);
    EXPECT_TRUE(f.host.Messages().empty()); // nobody is there to close a box
    EXPECT_EQ(f.Image("tape1"), image);
}

TEST(Scheduler, MondayClearedAndDialogCancelledKeepsTheJobFileButSkipsMonday) {
    BackupFixture f;
    f.Put("file", "data");
    // Has to come before the dialog, so the file holds the state from before Monday was cleared.
    SaveJobOptions(f.program.state, f.program.job); // the job file says Monday
    ShowWeekdayDialog(f.program.host, f.program.job);
    // Changes the job in memory at once. Dismissing the dialog neither undoes this nor saves it,
    // so the file and the running program disagree about Monday from here on.
    WeekdayDialog::SetWeekday(f.program.job, 1, false);
    WeekdayDialog::DismissWeekdays(f.program.host);
    EXPECT_NE(ReadFile(f.program.state.JobFileName).find("Monday=1"), std::string::npos);

    f.program.job.AutostartBackup = true;
    f.clock.now = DateTimeFromLocal(2026, 12, 21, 21, 30); // Monday
    RunSchedulerTick(f.program);
    EXPECT_EQ(f.ProtocolCount(kStarted), 0);
    // The counter-check: the same job at the same time of day does start on a day that is still
    // ticked, so Monday's silence comes from the cleared day.
    f.clock.now = DateTimeFromLocal(2026, 12, 22, 21, 30); // Tuesday
    RunSchedulerTick(f.program);
    EXPECT_EQ(f.ProtocolCount(kStarted), 1);
}

// A start needs the start argument or the option, and a job file named on the command line has to
// exist: with a missing one, even "start" begins nothing.
TEST(Scheduler, FirstTickStartsWithStartArgumentOrTheStartOption) {
    const struct {
        const char* name;
        std::vector<std::string> arguments; // "JOB" stands for the job file's path
        bool beginAtStart;
        bool starts;
    } cases[] = {
        {"job and START", {"JOB", "START"}, false, true},
        {"job without start", {"JOB"}, false, false},
        {"job without start, option on", {"JOB"}, true, true},
        {"missing job and start", {"/nonexistent.job", "start"}, false, false},
        {"no arguments, option on", {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFixture f;
        f.Put("file", "data");
        const std::string job = f.dir / "nightly.job";
        WriteFile(job, "[Backup_files]\nPath0=" + f.src + "\n[Options]\nBegin Backup at start=" +
                           (c.beginAtStart ? "1" : "0") + "\n");
        // Set in memory as well as in the file, because the case without arguments names no job
        // file the option could come from.
        f.program.job.BeginBackupAtStart = c.beginAtStart;
        for (std::string argument : c.arguments)
            f.program.arguments.push_back(argument == "JOB" ? job : argument);
        RunStartupTick(f.program);
        EXPECT_EQ(f.ProtocolCount(kStarted), c.starts ? 1 : 0);
    }
}

} // namespace
} // namespace reelkeep
