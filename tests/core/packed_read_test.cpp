#include "job/job_options.h"
#include "memory_zip.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "text_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::AnyLineMentions;
using test::Exists;
using test::MtimeNs;
using test::ReadFile;

// A set with a record packed the old way (the fixture's packed.txt) and one packed in memory,
// large enough to be deflated in chunks.
struct PackedSet : test::RestoreFixture {
    std::string memoryName = "sub/memory.txt";
    std::string memoryData = std::string(2 * kDeflateChunk + 30000, 'm') + "end";

    PackedSet() { MakeSource(memoryName, memoryData, 1600000333); }

    // Writes the set; `extra` adds records behind the packed ones.
    void Write(const std::function<void()>& extra = nullptr) {
        writer.Start();
        for (auto& [name, data] : files)
            writer.AddFile(source / name);
        writer.AddFile(source / packedName, true);
        writer.AddRecord(source / memoryName, test::MemoryZipOf(source / memoryName), 46001.5,
                         true);
        if (extra) extra();
        writer.Finish();
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
    }

    // A zip work file that cannot be made: a run that still reads its packed records well
    // unpacked them in memory.
    void WithoutZipWorkFile() { program.state.ZipPath = target / "no such directory/rk.zip"; }

    // What a verify shows: the report, the protocol and the messages, without the lines that
    // carry the time.
    struct VerifySeen {
        VerifyOutcome outcome;
        std::vector<std::string> lines;
    };
    VerifySeen Verify() {
        host.SetLines(Shown::ProtocolLog, {});
        const std::size_t messagesBefore = Texts().size();
        VerifySeen shown{VerifyTape(program), {}};
        for (const auto& source : {host.Lines(Shown::VerifyReport), Protocol()})
            for (const auto& line : source)
                if (line.find(" at: ") == std::string::npos) shown.lines.push_back(line);
        const auto texts = Texts();
        shown.lines.insert(shown.lines.end(), texts.begin() + messagesBefore, texts.end());
        return shown;
    }
};

// Packed records verified in memory report the very lines the zip work file path reports.
TEST(PackedRead, VerifyInMemoryReportsAsThroughTheZipWorkFile) {
    struct Case {
        const char* what;
        std::function<void(PackedSet&)> change;
        std::vector<std::string> expected; // with the source directory in front
    };
    const std::vector<Case> cases = {
        {"good",
         [](PackedSet&) {},
         {"SOURCE/sub/packed.txt   OK", "SOURCE/sub/memory.txt   OK", "7 Files OK"}},
        {"changed",
         [](PackedSet& f) {
             std::string data = f.packedData;
             data[100] = 'q';
             test::WriteFile(f.source / f.packedName, data);
             test::WriteFile(f.source / f.memoryName, "shorter");
         },
         {"Error in File:  " + std::string("SOURCE/sub/packed.txt"),
          "Error with filesize SOURCE/sub/memory.txt <0> / ", "2 Files Defect"}},
        {"missing",
         [](PackedSet& f) {
             ::unlink((f.source / f.packedName).c_str());
             ::unlink((f.source / f.memoryName).c_str());
         },
         {"Error in File SOURCE/sub/packed.txt or File not exists !",
          "Error in File SOURCE/sub/memory.txt or File not exists !", "2 Files Defect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackedSet f;
        f.Write();
        c.change(f);
        f.program.state.MemoryUnpackLimit = 0;
        const auto throughWorkFile = f.Verify();
        f.program.state.MemoryUnpackLimit = 64 * 1048576;
        f.WithoutZipWorkFile();
        const auto inMemory = f.Verify();
        EXPECT_EQ(inMemory.lines, throughWorkFile.lines);
        EXPECT_EQ(inMemory.outcome.good, throughWorkFile.outcome.good);
        EXPECT_EQ(inMemory.outcome.defective, throughWorkFile.outcome.defective);
        for (std::string text : c.expected) {
            if (text.find("SOURCE/") != std::string::npos)
                text.replace(text.find("SOURCE/"), 7, f.source.path());
            EXPECT_TRUE(AnyLineMentions(inMemory.lines, text)) << text;
        }
    }
}

// A packed record whose zip is damaged meets the work file path's outcome: damaged on tape.
TEST(PackedRead, DamagedZipVerifiesAsThroughTheZipWorkFile) {
    PackedSet f;
    f.MakeSource("sub/damaged.txt", std::string(5000, 'd'), 1600000444);
    f.Write([&f] {
        std::string zip = test::MemoryZipOf(f.source / "sub/damaged.txt");
        zip[zip.find("PK\x01\x02") + 16] ^= 0x01; // the checksum
        f.writer.AddRecord(f.source / "sub/damaged.txt", zip, 46001.5, true);
    });
    f.program.state.MemoryUnpackLimit = 0;
    const auto throughWorkFile = f.Verify();
    f.program.state.MemoryUnpackLimit = 64 * 1048576;
    const auto inMemory = f.Verify();
    EXPECT_EQ(inMemory.lines, throughWorkFile.lines);
    EXPECT_EQ(inMemory.outcome.defective, 1);
    EXPECT_EQ(inMemory.outcome.damaged, 1);
    EXPECT_EQ(throughWorkFile.outcome.damaged, 1);
    EXPECT_TRUE(
        AnyLineMentions(inMemory.lines, "Damaged on tape: " + (f.source / "sub/damaged.txt")));
}

// A packed restore without asking is byte for byte, with the date and permission bits the
// zip work file path gives, and leaves no temporary file.
TEST(PackedRead, RestoreInMemoryGivesWhatTheZipWorkFileGives) {
    for (int option : {1, 2}) {
        SCOPED_TRACE(option);
        PackedSet f;
        ::chmod((f.source / f.memoryName).c_str(), 0604);
        f.Write();
        f.program.job.RestoreOptions = option;
        SetRestoreList(f.program.host, f.program.state,
                       {f.source / f.packedName, f.source / f.memoryName});

        f.program.state.MemoryUnpackLimit = 0;
        ASSERT_EQ(RestoreSelection(f.program).restored, 2);
        const std::string workFileTarget = f.target / "work";
        std::filesystem::rename(f.target / f.source.path().substr(1), workFileTarget);

        f.program.state.MemoryUnpackLimit = 64 * 1048576;
        f.WithoutZipWorkFile();
        ASSERT_EQ(RestoreSelection(f.program).restored, 2);
        for (const auto& [name, data] :
             {std::pair{f.packedName, f.packedData}, std::pair{f.memoryName, f.memoryData}}) {
            SCOPED_TRACE(name);
            const std::string restored = f.Restored(name);
            EXPECT_EQ(ReadFile(restored), data);
            EXPECT_EQ(MtimeNs(restored), MtimeNs(workFileTarget + "/" + name));
            struct stat inMemory {
            }, throughWorkFile{};
            ::stat(restored.c_str(), &inMemory);
            ::stat((workFileTarget + "/" + name).c_str(), &throughWorkFile);
            EXPECT_EQ(inMemory.st_mode, throughWorkFile.st_mode);
            EXPECT_FALSE(Exists(std::filesystem::path(restored).parent_path().string() +
                                "/.reelkeep-partial-" + std::to_string(::getpid())));
        }
        // The memory zip keeps the file's own bits, owner-writable.
        struct stat st {};
        ::stat(f.Restored(f.memoryName).c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0604u);

        // Under "never", an existing file stays, as it does through the work file.
        if (option == 1) {
            test::WriteFile(f.Restored(f.memoryName), "kept");
            const RestoreOutcome again = RestoreSelection(f.program);
            EXPECT_EQ(ReadFile(f.Restored(f.memoryName)), "kept");
            EXPECT_TRUE(f.ProtocolMentions("Not overwritten: " + f.Restored(f.memoryName)));
            EXPECT_EQ(again.restored, 0);
        }
    }
}

} // namespace
} // namespace reelkeep
