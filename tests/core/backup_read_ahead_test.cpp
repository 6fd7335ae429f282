#include "backup/read_ahead_pool.h"
#include "backup_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::NamesOf;
using test::Pattern;
using test::TapeContents;

// Text that deflates, with numbers that differ from file to file.
std::string TextOf(std::size_t size, int seed) {
    std::string text;
    while (text.size() < size)
        text += "entry " + std::to_string(seed * 7919 + text.size() % 4099) + " of the log\n";
    text.resize(size);
    return text;
}

// A tree with every kind of entry the walk meets: small and empty files, files larger than
// what is read ahead, noise, nested directories, an excluded file, a FIFO, links.
void MakeMixedTree(BackupFixture& f) {
    for (int i = 0; i < 120; ++i) {
        const std::string dir = "d" + std::to_string(i % 6) + "/e" + std::to_string(i % 4) + "/";
        f.Put(dir + "f" + std::to_string(i) + ".txt", TextOf(static_cast<std::size_t>(i * 97), i));
    }
    f.Put("big/log.txt", TextOf(3 * 1048576 + 5, 1));
    f.Put("big/noise.bin", Pattern(1500000, 3));
    f.Put("big/photo.png", Pattern(70000, 4));
    f.Put("skip/excluded.txt", "excluded");
    ASSERT_EQ(::mkfifo((f.src + "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("missing", (f.src + "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("d1", (f.src + "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("big/log.txt", (f.src + "filelink").c_str()), 0);
    f.program.job.ExcludeList = {f.src + "skip/"};
}

// The protocol lines that name the source tree, in order.
std::vector<std::string> TreeLines(BackupFixture& f, std::size_t from) {
    std::vector<std::string> lines;
    const auto all = f.Protocol();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].find(f.src) != std::string::npos) lines.push_back(all[i]);
    return lines;
}

struct Outcome {
    TapeContents tape;
    std::vector<std::string> lines;
};

Outcome BackUp(BackupFixture& f, int workers) {
    f.program.state.ReadAheadWorkers = workers;
    const std::size_t before = f.Protocol().size();
    EXPECT_TRUE(StartBackupRun(f.program));
    return {f.ReadBack(), TreeLines(f, before)};
}

TEST(ReadAhead, RecordsReachTheTapeInTheOrderOfAWalkWithoutWorkers) {
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        BackupFixture f;
        MakeMixedTree(f);
        f.program.job.Softcompression = soft;
        f.program.job.CompressionLevel = 6;
        const Outcome alone = BackUp(f, 0);
        // More workers than cores, so they finish out of order.
        const Outcome many = BackUp(f, 5);

        ASSERT_EQ(alone.tape.files.size(), 124u);
        EXPECT_TRUE(many.tape.endedAtMarker);
        ASSERT_EQ(NamesOf(many.tape.files), NamesOf(alone.tape.files));
        for (std::size_t i = 0; i < alone.tape.files.size(); ++i) {
            const auto& a = alone.tape.files[i];
            const auto& b = many.tape.files[i];
            EXPECT_EQ(b.header.DataSize, a.header.DataSize) << a.name;
            EXPECT_EQ(b.header.Packed, a.header.Packed) << a.name;
            EXPECT_EQ(b.data, a.data) << a.name;
        }
        // Same records at the same places: the same positions in the catalog.
        ASSERT_EQ(alone.tape.catalog.size(), 124u);
        ASSERT_EQ(many.tape.catalog.size(), alone.tape.catalog.size());
        for (std::size_t i = 0; i < alone.tape.catalog.size(); ++i) {
            EXPECT_EQ(many.tape.catalog[i].Name, alone.tape.catalog[i].Name);
            EXPECT_EQ(many.tape.catalog[i].Position.BlockNumber,
                      alone.tape.catalog[i].Position.BlockNumber);
            EXPECT_EQ(many.tape.catalog[i].Position.FillOffset,
                      alone.tape.catalog[i].Position.FillOffset);
        }
        EXPECT_EQ(many.lines, alone.lines);
        EXPECT_EQ(f.ProtocolCount("Skipped: " + f.src + "dangling"), 2);
        EXPECT_EQ(f.ProtocolCount("Passed over (not a regular file): " + f.src + "pipe"), 2);
    }
}

TEST(ReadAhead, ACancelWhileFilesArePackedEndsWithCatalogAndMarker) {
    BackupFixture f;
    for (int i = 0; i < 40; ++i)
        f.Put("f" + std::to_string(i) + ".txt", TextOf(300000, i));
    f.program.job.Softcompression = true;
    f.program.state.ReadAheadWorkers = 2;
    bool pressed = false;
    f.host.onPump = [&] {
        if (!pressed && f.program.state.FilesProcessed == 5)
            pressed = f.program.state.CancelFlag = true;
    };
    EXPECT_FALSE(StartBackupRun(f.program));
    f.host.onPump = nullptr;
    // Nothing packed through the zip work file, and nothing left of what was read ahead.
    EXPECT_NE(::access(f.program.state.ZipPath.c_str(), F_OK), 0);

    TapeContents tape = f.ReadBack();
    EXPECT_TRUE(tape.endedAtMarker);
    EXPECT_EQ(tape.files.size(), 5u);
    EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
    for (const auto& file : tape.files) {
        EXPECT_TRUE(file.header.Packed);
        EXPECT_EQ(file.data, test::ReadFile(file.name)) << file.name;
    }
    EXPECT_EQ(f.ProtocolCount(f.src), 5);
}

TEST(ReadAhead, AFileAWorkerCannotOpenIsReportedOnce) {
    // A setting only its writer may touch: even the superuser cannot read it.
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    if (::access(unreadable.c_str(), F_OK) != 0 || ::access(unreadable.c_str(), R_OK) == 0)
        GTEST_SKIP() << unreadable << " is missing or readable here";
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        BackupFixture f;
        f.Put("a", "first");
        f.Put("b", "second");
        f.program.job.Softcompression = soft;
        f.program.job.IncludeList = {f.src, unreadable};
        f.program.state.ReadAheadWorkers = 2;
        EXPECT_TRUE(StartBackupRun(f.program));

        EXPECT_EQ(f.ProtocolCount("Skipped: " + unreadable), 1);
        EXPECT_EQ(f.ProtocolCount("  Permission denied"), 1);
        EXPECT_EQ(f.program.state.FilesNotSaved, 1);
        TapeContents tape = f.ReadBack();
        EXPECT_EQ(tape.files.size(), 2u);
        EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
    }
}

TEST(ReadAhead, TheAwaitingThreadReadsWaitingSmallFilesAndEveryJobGetsItsOwnData) {
    // One worker and many small files handed over at once: while it reads one, the thread
    // that waits reads the ones behind it; each job must hold its own file, whoever read it.
    test::TempDir dir;
    std::vector<std::shared_ptr<ReadAheadJob>> jobs;
    ReadAheadPool pool(1);
    for (int i = 0; i < 400; ++i) {
        const std::string path = dir.path() + "f" + std::to_string(i);
        test::WriteFile(path, Pattern(100 + i * 37 % 5000, static_cast<std::uint8_t>(i)));
        auto job = std::make_shared<ReadAheadJob>();
        job->file.name = job->file.path = path;
        ASSERT_EQ(::stat(path.c_str(), &job->file.found), 0);
        jobs.push_back(job);
    }
    for (const auto& job : jobs)
        pool.Submit(job);
    for (int i = 0; i < 400; ++i) {
        pool.Await(*jobs[i], [] {});
        ASSERT_TRUE(jobs[i]->done);
        const std::string expected = Pattern(100 + i * 37 % 5000, static_cast<std::uint8_t>(i));
        EXPECT_EQ(std::string(jobs[i]->file.data.begin(), jobs[i]->file.data.end()), expected) << i;
        EXPECT_EQ(jobs[i]->file.openError, 0);
        EXPECT_FALSE(jobs[i]->file.changed);
    }
}

// Run in a child: leaves the address space no room for a thread's stack, so that creating a
// thread fails, then starts a pool of three threads. Exits 0 when the pool came up without
// threads, 1 when it has some, 2 when the limit cannot be set, 3 when a thread still starts.
[[noreturn]] void StartPoolWithoutRoomForThreads() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + 1048576;
    const rlimit limit{room, room};
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    try {
        std::thread probe([] {});
        probe.join();
        std::_Exit(3);
    } catch (const std::system_error&) {
    }
    ReadAheadPool pool(3);
    std::_Exit(pool.RunsOnCaller() ? 0 : 1);
}

TEST(ReadAhead, APoolWhoseThreadsCannotStartLeavesTheFilesToTheRunThread) {
    // The pool must come up without threads instead of throwing out of its constructor. The
    // child starts afresh: a forked one would reuse the stacks of threads earlier tests ended.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartPoolWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace reelkeep
