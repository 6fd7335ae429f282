/*
 * Follows a protocol line from WriteProtocolLine into the log file, the log page and the mail
 * body, and checks what loading, clearing and a missing log do to these three places. The fixture
 * prepares the program in a temporary directory first, because writing to a log that does not
 * exist throws. Error boxes go the same way as plain lines and also set the cancel flag.
 */
#include "common/date_time.h"
#include "common/errors.h"
#include "common/text_file.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "shell/protocol.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::ScriptedHost;
using test::TempDir;
using test::TestClock;

struct ProtocolFixture : ::testing::Test {
    TempDir dir;
    ScriptedHost host;
    TestClock clock;
    Program program{host, clock};
    void SetUp() override { PrepareProgram(program, dir.path()); }
};

TEST_F(ProtocolFixture, LinesGoToLogPageAndMailBody) {
    WriteProtocolLine(program, "first");
    WriteProtocolLine(program, "");
    WriteProtocolLine(program, "third");
    // An empty line is kept as a bare line break in the file and as an empty entry in both memos.
    EXPECT_EQ(ReadFile(dir / "rk_backup.log"), "first\n\nthird\n");
    const std::vector<std::string> expected{"first", "", "third"};
    EXPECT_EQ(host.Lines(Shown::ProtocolLog), expected);
    EXPECT_EQ(host.Lines(Shown::MailBody), expected);
}

TEST_F(ProtocolFixture, ErrorBoxWritesItsBlockShowsBoxAndCancels) {
    ShowErrorBox(program, "Input/output error");
    EXPECT_TRUE(program.state.CancelFlag);
    const auto lines = host.Lines(Shown::ProtocolLog);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(89, '-'));
    EXPECT_EQ(lines[2], "");
    // The time comes from the test clock, so the expected text can be built exactly.
    EXPECT_EQ(lines[3], "Error: " + FormatDateTime(clock.now) + " : Input/output error");
    EXPECT_EQ(lines[4], std::string(89, '-'));
    EXPECT_EQ(host.Lines(Shown::MailBody), lines);
    EXPECT_EQ(SplitLines(ReadFile(dir / "rk_backup.log")), lines);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].caption, "Error");
    EXPECT_EQ(host.Messages()[0].text, "Input/output error");
    EXPECT_EQ(host.Messages()[0].kind, MessageKind::Error);
}

TEST_F(ProtocolFixture, DeletedLogIsAnErrorAndMemosStayUnchanged) {
    std::remove((dir / "rk_backup.log").c_str());
    // The throw has to come before either memo gets the line; otherwise page and mail would show a
    // line that the log lacks.
    EXPECT_THROW(WriteProtocolLine(program, "lost"), RunError);
    EXPECT_TRUE(host.Lines(Shown::ProtocolLog).empty());
    EXPECT_TRUE(host.Lines(Shown::MailBody).empty());
}

TEST_F(ProtocolFixture, LoadShowsWholeFileAndClearEmptiesFileButNotMailBody) {
    test::WriteFile(dir / "rk_backup.log", "old 1\r\nold 2\r\n");
    WriteProtocolLine(program, "new");
    // Writing appends just the new line to the page; the older file content appears there after a
    // load.
    EXPECT_EQ(host.Lines(Shown::ProtocolLog), std::vector<std::string>{"new"});

    LoadProtocol(program.host, program.state);
    // Loading replaces the page, so "new" is there once and not twice, and the CR LF endings of
    // the old lines are gone.
    EXPECT_EQ(host.Lines(Shown::ProtocolLog), (std::vector<std::string>{"old 1", "old 2", "new"}));

    ClearProtocol(program.host, program.state);
    EXPECT_EQ(ReadFile(dir / "rk_backup.log"), "");
    EXPECT_TRUE(host.Lines(Shown::ProtocolLog).empty());
    EXPECT_EQ(host.Lines(Shown::MailBody), std::vector<std::string>{"new"});
    // Clearing keeps the file in place, so the next write finds a log and starts it from the top.
    WriteProtocolLine(program, "after clear");
    EXPECT_EQ(ReadFile(dir / "rk_backup.log"), "after clear\n");
}

TEST_F(ProtocolFixture, LoadOfMissingLogKeepsPage) {
    WriteProtocolLine(program, "kept");
    std::remove((dir / "rk_backup.log").c_str());
    EXPECT_THROW(LoadProtocol(program.host, program.state), RunError);
    EXPECT_EQ(host.Lines(Shown::ProtocolLog), std::vector<std::string>{"kept"});
    // The cursor has to be back to normal even when the load ends in an exception.
    EXPECT_EQ(host.CurrentCursor(), Cursor::Default);
}

} // namespace
} // namespace reelkeep
