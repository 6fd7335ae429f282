#include "common/text_file.h"
#include "service/keep_alive.h"
#include "shell/single_instance.h"
#include "systemctl_standin.h"
#include "temp_dir.h"
#include "text_checks.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reelkeep {
namespace {

using namespace std::chrono_literals;
using test::Count;
using test::ScopedEnv;
using test::TempDir;
using test::WaitUntil;

// The service program running with its own environment; standard error goes to a file.
class ServiceProcess {
  public:
    // With `ownGroup`, in a process group of its own, as a shell starts a command it runs in
    // the foreground: a signal to that group is what Ctrl+C in its terminal sends.
    ServiceProcess(const std::string& program, const std::map<std::string, std::string>& env,
                   const std::string& logPath, bool ownGroup = false)
        : logPath_(logPath) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env)
            all[k] = v;
        std::vector<std::string> entries;
        for (const auto& [k, v] : all)
            entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    pid_t Pid() const { return pid_; }
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string Log() const { return FileExists(logPath_) ? test::ReadFile(logPath_) : ""; }

    // Stops it as the service manager does; the exit status, or -1 when it did not end
    // within the bound.
    int Stop(std::chrono::milliseconds bound) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended =
            WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string logPath_;
    pid_t pid_ = -1;
};

const std::string kServiceBinary = std::string(REELKEEP_BIN_DIR) + "/ReelkeepService2005";

// Counts the times a file is opened for reading and closed again, from now on.
class LockLooks {
  public:
    explicit LockLooks(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
    }
    ~LockLooks() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockLooks(const LockLooks&) = delete;
    LockLooks& operator=(const LockLooks&) = delete;

    int Count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_CLOSE_NOWRITE) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return count_;
    }

  private:
    int fd_;
    int count_ = 0;
};

// The id of the window program that holds its lock in `runtimeDir`.
pid_t LockHolder(const std::string& runtimeDir) {
    std::string text = test::ReadFile(runtimeDir + "Reelkeep2005.lock");
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

// Ends a window program the service left behind when a test stops early.
struct EndWindowProgramAtExit {
    std::string runtimeDir;
    ~EndWindowProgramAtExit() {
        if (!SingleInstanceLock::IsHeld("Reelkeep2005")) return;
        if (const pid_t pid = LockHolder(runtimeDir); pid > 0) ::kill(pid, SIGTERM);
    }
};

TEST(KeepAlive, StartsTheWindowProgramOnlyWhenNoneRuns) {
    TempDir dir;
    const std::string runtime = dir / "run/";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv lockDir("XDG_RUNTIME_DIR", runtime); // where this test looks for the lock
    EndWindowProgramAtExit leftOver{runtime};
    ServiceProcess service(kServiceBinary,
                           {{"XDG_RUNTIME_DIR", runtime},
                            {"REELKEEP_HOME", dir / "home"},
                            {"REELKEEP_TAPE", dir / "vtape/"},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"REELKEEP_SERVICE_INTERVAL_MS", "200"}},
                           dir / "service.log");
    const auto held = [] { return SingleInstanceLock::IsHeld("Reelkeep2005"); };

    // The holder writes its id just after it takes the lock.
    pid_t first = 0;
    ASSERT_TRUE(WaitUntil([&] { return held() && (first = LockHolder(runtime)) > 0; }))
        << service.Log();
    // Several ticks pass while it holds its lock: none starts another. Every tick opens the
    // lock file to look at it (nothing else here opens it for reading now), and a tick has
    // written its line before the next one looks: after the fourth look the first three ticks
    // are in the log.
    LockLooks looks(runtime + "Reelkeep2005.lock");
    ASSERT_TRUE(WaitUntil([&] { return looks.Count() >= 4; })) << service.Log();
    EXPECT_EQ(Count(service.Log(), "Reelkeep2005 started."), 1u) << service.Log();
    EXPECT_EQ(LockHolder(runtime), first);

    // When it ends, the next tick starts it again.
    ::kill(first, SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return Count(service.Log(), "Reelkeep2005 started.") == 2; }))
        << service.Log();
    pid_t second = 0;
    ASSERT_TRUE(WaitUntil([&] {
        second = LockHolder(runtime);
        return held() && second > 0 && second != first;
    })) << service.Log();

    EXPECT_EQ(service.Stop(5s), 0);
    EXPECT_NE(service.Log().find("ReelkeepService stopped."), std::string::npos);
    ::kill(second, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !held(); }));
}

TEST(KeepAlive, MissingWindowProgramIsReportedEveryTickWithoutBusyLoop) {
    TempDir dir;
    // The service program alone in its directory, and nothing of that name in PATH.
    std::filesystem::copy_file(kServiceBinary, dir / "ReelkeepService2005");
    ServiceProcess service(dir / "ReelkeepService2005",
                           {{"XDG_RUNTIME_DIR", dir.path()},
                            {"PATH", "/usr/bin:/bin"},
                            {"REELKEEP_SERVICE_INTERVAL_MS", "100"}},
                           dir / "service.log");
    const std::string failure = "Reelkeep2005. Error The specified file was not found.\n";
    ASSERT_TRUE(WaitUntil([&] { return Count(service.Log(), failure) >= 2; })) << service.Log();
    // One per tick afterwards, far from a loop that tries without pause: three more take at
    // least two whole intervals (a slow machine only makes them take longer).
    const auto start = std::chrono::steady_clock::now();
    const std::size_t before = Count(service.Log(), failure);
    ASSERT_TRUE(WaitUntil([&] { return Count(service.Log(), failure) >= before + 3; }))
        << service.Log();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << service.Log();
    EXPECT_EQ(service.Stop(5s), 0);
    const std::string log = service.Log();
    EXPECT_EQ(Count(log, "started."), 0u);
}

TEST(KeepAlive, StopEndsTheWaitAtOnceAndStartsNothing) {
    TempDir dir;
    ServiceProcess service(kServiceBinary,
                           {{"XDG_RUNTIME_DIR", dir.path()}, {"QT_QPA_PLATFORM", "offscreen"}},
                           dir / "service.log");
    ASSERT_TRUE(WaitUntil([&] { return service.Log().find("runs") != std::string::npos; }));
    // The interval is a minute; the stop must not wait for it.
    EXPECT_EQ(service.Stop(3s), 0) << service.Log();
    EXPECT_EQ(Count(service.Log(), "started."), 0u);
}

// Whether the process runs (a zombie, ended but not yet collected, does not).
bool Runs(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    if (!FileExists(stat)) return false;
    const std::string text = test::ReadFile(stat);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

// Ctrl+C in the terminal that runs the service reaches the service's process group: the
// window program it started lives in a session of its own and goes on (in the middle of a
// backup it would otherwise end without its catalog).
TEST(KeepAlive, TheWindowProgramOutlivesCtrlCToTheService) {
    TempDir dir;
    std::filesystem::copy_file(kServiceBinary, dir / "ReelkeepService2005");
    // A window program that notes its id and stays.
    test::WriteFile(dir / "Reelkeep2005",
                    "#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/started\"\nexec sleep 300\n");
    ::chmod((dir / "Reelkeep2005").c_str(), 0755);
    ServiceProcess service(
        dir / "ReelkeepService2005",
        {{"XDG_RUNTIME_DIR", dir.path()}, {"REELKEEP_SERVICE_INTERVAL_MS", "100"}},
        dir / "service.log", true);
    const pid_t group = service.Pid();
    ASSERT_GT(group, 0);
    pid_t window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        return FileExists(dir / "started") &&
               (window = std::atoi(test::ReadFile(dir / "started").c_str())) > 0;
    })) << service.Log();
    struct EndAtExit {
        pid_t pid;
        ~EndAtExit() { ::kill(pid, SIGKILL); }
    } endWindow{window};

    EXPECT_EQ(::getsid(window), window); // it leads a session of its own
    EXPECT_NE(::getsid(window), ::getsid(group));
    EXPECT_NE(::getpgid(window), group);

    ASSERT_EQ(::kill(-group, SIGINT), 0);
    EXPECT_EQ(service.Stop(5s), 0) << service.Log(); // ended by the SIGINT already
    EXPECT_TRUE(Runs(window));
}

TEST(KeepAlive, TickLooksAtTheLockAndGivesAStartedProgramTimeToTakeIt) {
    TempDir dir;
    ScopedEnv lockDir("XDG_RUNTIME_DIR", dir.path());
    // A window program that never takes its lock: it only leaves a mark.
    test::WriteFile(dir / "Reelkeep2005", "#!/bin/sh\necho x >> \"$(dirname \"$0\")/marks\"\n");
    ::chmod((dir / "Reelkeep2005").c_str(), 0755);
    std::ostringstream log;
    KeepAliveSettings settings;
    settings.programDir = dir.path();
    settings.startBound = 300ms;
    KeepAliveLoop loop(settings, log);
    {
        SingleInstanceLock running;
        ASSERT_TRUE(running.TryAcquire("Reelkeep2005"));
        EXPECT_EQ(loop.Tick(), KeepAliveTick::Running);
    }
    EXPECT_EQ(loop.Tick(), KeepAliveTick::Started);
    EXPECT_TRUE(WaitUntil([&] { return FileExists(dir / "marks"); }));
    EXPECT_EQ(log.str(), "Reelkeep2005 started.\nReelkeep2005 did not take its single-instance "
                         "lock within 300 milliseconds; it may have ended.\n");
    loop.Stop();
    EXPECT_EQ(loop.Tick(), KeepAliveTick::Stopped);
    EXPECT_EQ(test::ReadFile(dir / "marks"), "x\n");
}

} // namespace
} // namespace reelkeep
