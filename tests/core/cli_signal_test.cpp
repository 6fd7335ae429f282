// The command line ended from outside: SIGTERM (systemd, cron, a shutdown) and SIGHUP cancel a
// backup as Ctrl+C does, so the tape keeps its catalog and end marker; a second signal ends
// the program at once.
//
// The backup writes into a pipe this test does not read. Once it has written part of its
// protocol the test fills the pipe up: the program then waits at its next line, in the
// middle of the run, for as long as the test wants, without any timing.
#include "cli_runner.h"
#include "cli_terminal.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::TempDir;
using test::WaitForExit;
using test::WaitUntil;

constexpr int kFiles = 1500;

// The bound of every wait for the program: a backup of many files on a busy machine.
constexpr std::chrono::seconds kWaitBound{60};

// A backup of many small files, each named in the protocol: its whole output is far more than
// a pipe holds.
std::string MakeJob(const TempDir& home) {
    for (int i = 0; i < kFiles; ++i) {
        const std::string directory = home / ("src/d" + std::to_string(i / 100) + "/");
        std::filesystem::create_directories(directory);
        test::WriteFile(directory + "a-file-with-a-name-of-some-length-" + std::to_string(i),
                        "data " + std::to_string(i));
    }
    const std::string job = home / "many.job";
    test::WriteFile(job, "[Backup_files]\nPath0=" + (home / "src/") +
                             "\n[Options]\nShort Protocoll=0\nAutostart Backup=0\n");
    return job;
}

// `reelkeep backup JOB` with standard output into a pipe (its read end in `output`) and
// standard error into `errors`.
pid_t StartBackup(const TempDir& home, const std::string& job, int& output,
                  const std::string& errors) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::dup2(in, STDIN_FILENO) < 0)
            ::_exit(127);
        ::setenv("REELKEEP_HOME", home.path().c_str(), 1);
        ::setenv("REELKEEP_TAPE", "", 1);
        const std::string program = std::string(REELKEEP_BIN_DIR) + "/reelkeep";
        ::execl(program.c_str(), program.c_str(), "backup", job.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    output = fds[0];
    return child;
}

int Pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Fills the pipe of `readEnd` to the brim with NUL bytes, through a write end of its own, so
// that the program's next write waits until the test reads.
bool FillPipe(int readEnd) {
    const std::string self = "/proc/self/fd/" + std::to_string(readEnd);
    const int writeEnd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writeEnd < 0) return false;
    const std::string zeros(4096, '\0');
    bool full = false;
    while (!full) {
        const ssize_t n = ::write(writeEnd, zeros.data(), zeros.size());
        // A part that no longer fits whole: a smaller one may.
        if (n < 0 && errno == EAGAIN)
            full = ::write(writeEnd, zeros.data(), 1) < 0 && errno == EAGAIN;
        else if (n < 0)
            break;
    }
    ::close(writeEnd);
    return full;
}

// What the program wrote, without the test's filling.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::erase(text, '\0');
    return text;
}

// The signal still has the program's own handler.
bool Catches(pid_t pid, int signal) {
    const std::string status = test::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (mask >> (signal - 1)) & 1;
}

// The files the backup's protocol names as saved: "<path> <n KBytes>" lines of the source.
std::set<std::string> SavedFiles(const std::string& output, const std::string& source) {
    std::set<std::string> saved;
    for (const std::string& line : test::LinesOf(output))
        if (line.starts_with(source)) saved.insert(line.substr(0, line.find(" <")));
    return saved;
}

TEST(CommandLineSignal, TermAndHupCancelTheBackupAndLeaveItsCatalogAndEndMarker) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string job = MakeJob(home);
        int output = -1;
        const pid_t child = StartBackup(home, job, output, home / "errors.txt");
        ASSERT_GT(child, 0);
        // Part of the protocol is out; the rest cannot follow while the pipe stays full.
        const bool begun = WaitUntil([&] { return Pending(output) >= 8192; }, kWaitBound);
        const bool filled = begun && FillPipe(output);
        if (filled) ::kill(child, c.signal);
        const std::string out = ReadAll(output);
        ::close(output);
        const int status = WaitForExit(child, kWaitBound);
        const std::string errors = test::ReadFile(home / "errors.txt");
        ASSERT_TRUE(filled) << out << errors;

        ASSERT_TRUE(WIFEXITED(status)) << out << errors;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out << errors;
        EXPECT_NE(errors.find(std::string("Cancelled by ") + c.name), std::string::npos) << errors;
        EXPECT_TRUE(out.find("Backup cancelled at: ") != std::string::npos) << out;
        const std::set<std::string> saved = SavedFiles(out, home / "src/");
        EXPECT_FALSE(saved.empty()) << out;
        EXPECT_LT(saved.size(), static_cast<std::size_t>(kFiles)) << out;

        // The fast load finds the catalog through the end marker (without it, it lists
        // nothing), with every file saved.
        const test::CliRun catalog = test::RunReelkeep(home.path(), "catalog", false);
        EXPECT_EQ(catalog.status, 0) << catalog.output;
        const std::vector<std::string> listed = test::LinesOf(catalog.output);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), saved);
    }
}

TEST(CommandLineSignal, ASecondSignalEndsTheProgramAtOnce) {
    TempDir home;
    const std::string job = MakeJob(home);
    int output = -1;
    const pid_t child = StartBackup(home, job, output, home / "errors.txt");
    ASSERT_GT(child, 0);
    const bool filled =
        WaitUntil([&] { return Pending(output) >= 8192; }, kWaitBound) && FillPipe(output);
    bool firstTaken = false;
    if (filled) {
        // The program waits at its next line; the first signal only asks for the cancel.
        ::kill(child, SIGTERM);
        firstTaken = WaitUntil([&] { return !Catches(child, SIGTERM); }, kWaitBound);
        if (firstTaken) ::kill(child, SIGHUP);
    }
    const int status = WaitForExit(child, kWaitBound);
    ::close(output);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(firstTaken);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

} // namespace
} // namespace reelkeep
