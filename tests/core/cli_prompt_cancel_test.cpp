// Ctrl+C at a tape prompt of the command line, typed on a real terminal (a pseudo-terminal).
#include "scripted_host.h"
#include "program/startup.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// Reads what the terminal shows until `text` appears or a few seconds pass.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(CommandLinePrompt, CtrlCAtATapePromptCancelsTheRunAndAsksNoMore) {
    test::TempDir home;
    {
        // The inserted tape is tape 2 of a set, so a restore first asks for tape 1.
        test::ScriptedHost host;
        test::TestClock clock;
        Program program(host, clock);
        PrepareProgram(program, home.path());
        program.state.TapeDevicePath = home / "vtape/";
        VirtualDrive(home / "vtape/").EnsureCreated();
        TTapeDescription description;
        description.SetDescriptionText("Tape");
        description.SetSetDate(46000.5);
        description.SetTapeNumber(2);
        ASSERT_TRUE(WriteTapeDescription(program, description));
    }

    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("REELKEEP_HOME", home.path().c_str(), 1);
        ::setenv("REELKEEP_TAPE", "", 1);
        const std::string program = std::string(REELKEEP_BIN_DIR) + "/reelkeep";
        ::execl(program.c_str(), program.c_str(), "restore", "--overwrite", "ever", "/data/",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    const bool asked = ReadUntil(terminal, seen, "Ctrl+C cancels");
    if (asked) {
        const char interrupt = '\x03'; // the terminal turns it into SIGINT
        [[maybe_unused]] const ssize_t n = ::write(terminal, &interrupt, 1);
    }
    ReadUntil(terminal, seen, "Restore cancelled at: ");
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
        ::usleep(100000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(terminal);

    ASSERT_TRUE(asked) << seen;
    EXPECT_EQ(Count(seen, "Press Enter to continue"), 1) << seen;
    EXPECT_NE(seen.find("Restore cancelled at: "), std::string::npos) << seen;
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
}

} // namespace
} // namespace reelkeep
