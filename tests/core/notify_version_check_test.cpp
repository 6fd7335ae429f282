/*
 * Checks how the program asks a web server for its version file and what it makes of the answer.
 * UpdateServer publishes the file and logs requests, Proxy adds a real tinyproxy in between, and
 * CheckProgram is a fresh program for one check. The fixture's Check passes the server's address
 * in the REELKEEP_UPDATE_URL variable and returns the verdict, while messages and the update
 * dialog are read from the scripted host. The last test runs the command line instead, which
 * reports through its output and exit status.
 */
#include "cli_runner.h"
#include "job/job_controls.h"
#include "job/job_options.h"
#include "local_server.h"
#include "notify/version_check.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace reelkeep {
namespace {

using test::Contains;
using test::ReadFile;
using test::WriteFile;

// A local web server whose root holds the version file; it logs every request it gets.
struct UpdateServer {
    // Declared before the server, whose arguments use its path; on destruction the server goes
    // first, while the directory still exists.
    test::TempDir root;
    test::LocalServer server{{test::kPython,
                              std::string(REELKEEP_SOURCE_DIR) + "/tests/support/http_server.py",
                              "--root", root.path(), "--log", root / "requests.log"}};

    std::string Address() const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    }
    // Can be called again to replace the text. Without a call the file is missing and the server
    // answers 404.
    void Publish(const std::string& text) {
        std::filesystem::create_directories(root / "attachments");
        WriteFile(root / ("attachments/Reelkeep_Version.txt"), text);
    }
    // Gives "" as long as there is no log file, so a test can compare with "" to show that no
    // request came in.
    std::string Requests() const {
        return std::filesystem::exists(root / "requests.log") ? ReadFile(root / "requests.log")
                                                              : "";
    }
};

// tinyproxy on a free port of 127.0.0.1, logging each request it passes on.
struct Proxy {
    test::TempDir dir;
    int port = test::FreeLocalPort();
    // A pointer, because the server can start only after the constructor has written the
    // configuration it reads.
    std::unique_ptr<test::LocalServer> server;

    Proxy() {
        WriteFile(dir / "tinyproxy.conf", "Port " + std::to_string(port) +
                                              "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                              dir / "tinyproxy.log" +
                                              "\"\nLogLevel Info\nMaxClients 10\n"
                                              "Allow 127.0.0.1\n");
        // "-d" keeps tinyproxy in the foreground, so the started process is the proxy itself. The
        // port is the one written to the configuration above.
        server = std::make_unique<test::LocalServer>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir / "tinyproxy.conf"},
            port);
    }
    std::string Log() const { return ReadFile(dir / "tinyproxy.log"); }
};

struct CheckProgram {
    test::TempDir dir;
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};
    CheckProgram() { PrepareProgram(program, dir.path()); }
};

class VersionCheck : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(server.server.port(), 0); }
    // The variable belongs to the whole test process, so it would otherwise reach the tests that
    // run after this one.
    void TearDown() override { ::unsetenv("REELKEEP_UPDATE_URL"); }
    // Sets the address anew on each call, so one test can check several addresses in turn.
    VersionVerdict Check(CheckProgram& p, const std::string& address) {
        ::setenv("REELKEEP_UPDATE_URL", address.c_str(), 1);
        return CheckForNewerVersion(p.program.host, p.program.job);
    }
    UpdateServer server;
};

TEST_F(VersionCheck, TheFirstLineDecidesWhatTheUserIsShown) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: the server has no version file (404)
        VersionVerdict verdict;
        std::vector<std::string> messages;
    };
    // Anything but the program's own 1.7 counts as different, an older 1.6 and "1.7 " with its
    // blank included. The line end, "\r\n" or "\n", is not part of the comparison. An empty file
    // gives no message, unlike a missing one.
    const Case cases[] = {
        {"same version, further lines",
         "1.7\r\nReleased in spring\r\n",
         VersionVerdict::Current,
         {kVersionCurrentText}},
        {"newer", "1.8\n", VersionVerdict::Different, {}},
        {"older", "1.6", VersionVerdict::Different, {}},
        {"trailing blank", "1.7 \n", VersionVerdict::Different, {}},
        {"empty file", "", VersionVerdict::Nothing, {}},
        {"no version file", std::nullopt, VersionVerdict::Failed, {kVersionCheckFailedText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the case before, without which the 404 case would find an old
        // version.
        std::filesystem::remove_all(server.root / "attachments");
        if (c.file) server.Publish(*c.file);
        CheckProgram p;
        EXPECT_EQ(Check(p, server.Address()), c.verdict);
        EXPECT_EQ(p.host.MessageTexts(), c.messages);
        const bool dialog = c.verdict == VersionVerdict::Different;
        EXPECT_EQ(p.host.IsVisible(Shown::UpdateDialog), dialog);
        if (dialog) {
            EXPECT_EQ(p.host.Text(Shown::UpdateOwnVersion), "1.7");
            // The field takes the text with its line end: "1.8\n" is shown as "1.8\n".
            EXPECT_EQ(p.host.Text(Shown::UpdateOfferedVersion), *c.file);
        }
        if (c.verdict == VersionVerdict::Failed) {
            EXPECT_TRUE(p.host.Lines(Shown::UpdateNotes).empty());
        }
    }
}

TEST_F(VersionCheck, AsksAsTheProgramAlwaysHasAndFollowsRedirects) {
    server.Publish("1.8\n");
    CheckProgram p;
    // "/moved/..." answers with a redirect to the version file.
    EXPECT_EQ(Check(p, server.Address() + "moved"), VersionVerdict::Different);
    const std::string requests = server.Requests();
    // The address was given without a slash at its end, and one was put in before the path. The
    // next check finds the second request, the one the redirect led to.
    EXPECT_TRUE(Contains(requests, "\"GET /moved/attachments/Reelkeep_Version.txt HTTP/1.0\""))
        << requests;
    EXPECT_TRUE(Contains(requests, "\"GET /attachments/Reelkeep_Version.txt HTTP/1.0\""));
    EXPECT_TRUE(Contains(requests, "\"Accept\": \"text/html, */*\""));
    EXPECT_TRUE(Contains(requests, "\"User-Agent\": \"Mozilla/3.0 (compatible; Indy Library)\""));
}

TEST_F(VersionCheck, ReadsNoMoreThanItsLimitOfAnOversizedAnswer) {
    // Four bytes of version line and three times the limit after them, so the answer has to be
    // cut.
    server.Publish("1.9\n" + std::string(3 * kVersionFileLimit, 'v'));
    const VersionFetch fetch = FetchVersionFile(server.Address(), {});
    ASSERT_TRUE(fetch.ok) << fetch.failure;
    // Exactly the limit is kept. Being cut is no failure, and the first line is still whole, so
    // the verdict stands.
    EXPECT_EQ(fetch.text.size(), kVersionFileLimit);
    EXPECT_EQ(JudgeVersion(fetch), VersionVerdict::Different);
}

TEST_F(VersionCheck, ARefusedConnectionOrProxyShowsTheErrorMessage) {
    const std::string nobody = "127.0.0.1:" + std::to_string(test::FreeLocalPort());
    // The file holds the current version, so a request that reached this server would give Current
    // and not Failed.
    server.Publish("1.7\n");
    {
        CheckProgram p;
        EXPECT_EQ(Check(p, "http://" + nobody + "/"), VersionVerdict::Failed);
        EXPECT_EQ(p.host.MessageTexts(), std::vector<std::string>{kVersionCheckFailedText});
    }
    {
        CheckProgram p;
        p.program.job.HttpProxyServer = nobody;
        EXPECT_EQ(Check(p, server.Address()), VersionVerdict::Failed);
        EXPECT_EQ(p.host.MessageTexts(), std::vector<std::string>{kVersionCheckFailedText});
        EXPECT_EQ(server.Requests(), ""); // the request never went round the proxy
    }
}

TEST_F(VersionCheck, GoesThroughTheProxyOfTheOptions) {
    Proxy proxy;
    ASSERT_NE(proxy.server->port(), 0);
    server.Publish("1.7\n");
    // A proxy is asked for the full address, not just the path, and its log is searched for that.
    const std::string file = server.Address() + kVersionFilePath;
    struct Case {
        const char* name;
        std::string server;
        std::string port; // as typed in "Proxy Port e.g. 80"
    };
    const Case cases[] = {
        {"server and port", "127.0.0.1", std::to_string(proxy.port)},
        // An empty port goes out as 0: the proxy text's own port is used.
        {"empty port field", "127.0.0.1:" + std::to_string(proxy.port), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckProgram p;
        // Set through the same calls as the fields of the page, so the typed port goes through its
        // conversion to a number.
        EditProxySetting(p.program.state, p.program.job, Shown::ProxyServer, c.server);
        EditProxySetting(p.program.state, p.program.job, Shown::ProxyPort, c.port);
        if (c.port.empty()) {
            EXPECT_EQ(p.program.job.HttpProxyPort, 0);
        }
        // Remembers where the log ends, so that only lines of this check are searched. Otherwise
        // the first case's request would also satisfy the second.
        const std::size_t before = proxy.Log().size();
        EXPECT_EQ(Check(p, server.Address()), VersionVerdict::Current);
        EXPECT_TRUE(Contains(proxy.Log().substr(before), "GET " + file)) << proxy.Log();
    }
}

TEST_F(VersionCheck, TheCommandLineSaysWhatTheWindowWouldAndExitsByTheOutcome) {
    test::TempDir home;
    const test::CliRun version = test::RunReelkeep(home.path(), "version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Reelkeep 2005 1.7\n");

    struct Case {
        std::optional<std::string> file;
        int status;
        std::string says;
    };
    // The exit status tells a script the outcome: 0 for the current version, 1 for a different
    // one, 2 for a failed check.
    const Case cases[] = {
        {"1.7\n", 0, kVersionCurrentText},
        {"1.8\n", 1, "Your Version is: 1.7\nThe newer Version is: 1.8\n"},
        {std::nullopt, 2, kVersionCheckFailedText},
    };
    ::setenv("REELKEEP_UPDATE_URL", server.Address().c_str(), 1);
    for (const Case& c : cases) {
        std::filesystem::remove_all(server.root / "attachments");
        if (c.file) server.Publish(*c.file);
        // The started program inherits the address from the environment set above.
        const test::CliRun run = test::RunReelkeep(home.path(), "version --check");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(test::Has(run, c.says)) << run.output;
    }
}

} // namespace
} // namespace reelkeep
