/*
 * Runs whole backups with the protocol mail switched on, then checks both what went out and what
 * the run wrote about it. MailAfterBackup fills in the job, StartBackupRun does the backup and the
 * sending, and each mail a local server took is compared with the run's protocol. A cancelled run
 * and a run whose first command cannot start both still mail, while a mail that fails leaves the
 * backup's own result as it was. The last test drives the same failure through the command line.
 */
#include "backup_fixture.h"
#include "cli_runner.h"
#include "job/job_options.h"
#include "notify/protocol_mail.h"
#include "notify_mail_fixture.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::Contains;
using test::MailServer;
using test::Tail;

void MailAfterBackup(BackupFixture& f, const std::string& host) {
    f.program.job.SendProtocollEmail = true;
    f.program.job.EmailFrom = "tapes@example.org";
    f.program.job.EmailTo = "ops@example.org";
    f.program.job.EmailHost = host;
    // Left from before the run: the run's mail must not carry it.
    SetMailBody(f.program.host, f.program.state, {"a line of an earlier run"});
}

TEST(BackupMail, ACancelledRunMailsItsOwnProtocol) {
    MailServer server;
    ASSERT_NE(server.server.port(), 0);
    BackupFixture f;
    for (int i = 0; i < 5; ++i)
        f.Put("f" + std::to_string(i), "data");
    MailAfterBackup(f, server.Host());
    bool pressed = false;
    // Sets the cancel flag once, when two of the five files count as processed. The mail below
    // reports 3 files, so one more file is counted before the run stops.
    f.host.onPump = [&] {
        if (pressed || f.program.state.FilesProcessed != 2) return;
        pressed = true;
        f.program.state.CancelFlag = true;
    };
    EXPECT_FALSE(StartBackupRun(f.program));

    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(Contains(mails[0], "\r\nBackup startet at: ")) << mails[0];
    EXPECT_TRUE(Contains(mails[0], "\r\n" + f.src + "f0 <0 KBytes> \r\n"));
    EXPECT_TRUE(Contains(mails[0], "\r\n3 Files proceded.\r\n"));
    EXPECT_TRUE(Contains(mails[0], "\r\nBackup finished at: "));
    EXPECT_FALSE(Contains(mails[0], "an earlier run"));
    EXPECT_FALSE(Contains(mails[0], kMailSentLine)); // written after the mail went out
    const auto protocol = f.Protocol();
    // The note about the mail closes the protocol, after everything that was mailed.
    EXPECT_EQ(Tail(protocol, 5),
              (std::vector<std::string>{"", kSeparatorLine, "", kMailSentLine, ""}));
}

TEST(BackupMail, AFailedMailLeavesTheRunsOutcomeAlone) {
    BackupFixture f;
    f.Put("a.txt", "alpha");
    // Nothing is meant to listen on this port, so the connection is refused and the run goes on at
    // once.
    MailAfterBackup(f, "127.0.0.1:" + std::to_string(test::FreeLocalPort()));
    f.program.job.ExitAfterBackup = true;
    EXPECT_TRUE(StartBackupRun(f.program));
    EXPECT_TRUE(f.ReadBack().endedAtMarker);
    EXPECT_TRUE(f.host.ExitRequested()); // the step after the mail still happens
    EXPECT_FALSE(f.program.state.MailFailure.empty());
    EXPECT_EQ(Tail(f.Protocol(), 6),
              (std::vector<std::string>{"", kSeparatorLine, "", kMailNotSentLine,
                                        kMailNotSentReason + f.program.state.MailFailure, ""}));
}

TEST(BackupMail, ARunWhoseCommandBeforeCannotStartStillReports) {
    MailServer server;
    ASSERT_NE(server.server.port(), 0);
    BackupFixture f;
    MailAfterBackup(f, server.Host());
    f.program.job.DoBeforeBackup = "reelkeep-no-such-command";
    // Answers the message shown when the command cannot start, so that the run can go on to its
    // mail.
    f.host.onMessage = [](const test::ShownMessage&) { return Answer::Ok; };
    EXPECT_FALSE(StartBackupRun(f.program));
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(Contains(mails[0], "\r\nError in before Backup Parameter\r\n"));
}

TEST(BackupMail, TheCommandLineTellsWhyTheMailWasNotSent) {
    test::TempDir home;
    ::mkdir((home / "src").c_str(), 0700);
    test::WriteFile(home / "src/a.txt", "alpha");
    const int port = test::FreeLocalPort();
    test::WriteFile(home / "mail.job", "[Backup_files]\nPath0=" + home.path() +
                                           "src/\n[Options]\nSend Protocoll Email after Backup=1\n"
                                           "[Email Settings]\nFrom=a@example.org\n"
                                           "To=b@example.org\nHost=127.0.0.1:" +
                                           std::to_string(port) + "\n");
    const test::CliRun run = test::RunReelkeep(home.path(), "backup '" + home / "mail.job" + "'");
    EXPECT_EQ(run.status, 0) << run.output; // the backup itself succeeded
    // The reason is searched from this position on, so it has to follow the protocol's line and
    // not merely appear somewhere in the output.
    const auto line = run.output.find(kMailNotSentLine);
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The protocol e-mail was not sent: ", line), std::string::npos)
        << run.output;
}

} // namespace
} // namespace reelkeep
