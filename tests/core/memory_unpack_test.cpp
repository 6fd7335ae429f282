#include "memory_zip.h"
#include "packing/memory_unpacker.h"
#include "packing/soft_compression.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::WriteFile;

struct MemoryUnpack : ::testing::Test {
    test::TempDir dir;
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};

    void SetUp() override { PrepareProgram(program, dir.path()); }

    // The bytes of a one-entry zip of `path`, made the old way (the zip library through the
    // work file) or the way a backup packs in memory.
    std::string Zip(const std::string& path, bool inMemory) {
        if (inMemory) return test::MemoryZipOf(path);
        EXPECT_TRUE(PackFile(program.host, program.state, path, 6));
        return ReadFile(program.state.ZipPath);
    }

    std::string Unpack(const std::string& zip, UnpackedEntry& entry,
                       std::uint64_t largestFile = 1 << 20) {
        MemoryUnpacker unpacker;
        return unpacker.Unpack(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size(), entry,
                               largestFile);
    }
};

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Both makers' zips, deflated and stored, give the file's bytes, and the same permission bits
// and date the work file's extraction gives the file.
TEST_F(MemoryUnpack, ZipsOfBothMakersUnpackLikeTheWorkFileExtraction) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"text.txt", std::string(50000, 'a') + "tail"}, // deflated
        {"image.png", "a stored suffix keeps its bytes as they are"},
        {"noise.bin",
         RandomBytes(70000)}, // does not shrink: stored in memory, deflated by the library
    };
    for (bool inMemory : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " in memory" : " by the library"));
            const std::string path = dir / c.name;
            WriteFile(path, c.content);
            ::chmod(path.c_str(), 0640);
            const timespec times[2] = {{1650000001, 0}, {1650000001, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            const std::string zip = Zip(path, inMemory);

            UnpackedEntry entry;
            ASSERT_EQ(Unpack(zip, entry), "");
            EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), c.content);
            // A file larger than memory may take is left to the work file.
            UnpackedEntry tooLarge;
            EXPECT_NE(Unpack(zip, tooLarge, c.content.size() - 1), "");

            WriteFile(program.state.ZipPath, zip);
            const std::string workCopy = program.state.WorkCopyDir + c.name;
            ASSERT_TRUE(ExtractZipWorkFile(program.host, program.state, workCopy));
            struct stat extracted {};
            ASSERT_EQ(::stat(workCopy.c_str(), &extracted), 0);
            EXPECT_EQ(entry.mode, extracted.st_mode & 07777);
            EXPECT_EQ(entry.mtime, extracted.st_mtime);
            EXPECT_EQ(entry.mode, 0640u);
        }
    }
}

// A damaged zip is refused in memory, as the work file's extraction refuses it.
TEST_F(MemoryUnpack, DamagedZipsAreRefused) {
    const std::string path = dir / "data.txt";
    WriteFile(path, std::string(30000, 'z') + "payload");
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
    };
    const std::vector<Damage> damages = {
        {"checksum",
         [](std::string& zip) {
             const auto central = zip.find("PK\x01\x02");
             zip[central + 16] ^= 0x01;
             zip[14] ^= 0x01; // the local header's copy too
         }},
        {"data",
         [](std::string& zip) {
             const auto u16 = [&zip](std::size_t at) {
                 return static_cast<unsigned char>(zip[at]) |
                        (static_cast<unsigned char>(zip[at + 1]) << 8);
             };
             zip[30 + u16(26) + u16(28) + 5] ^= 0x40; // inside the entry's data
         }},
        {"truncated", [](std::string& zip) { zip.resize(zip.size() / 2); }},
        {"cut before the end record", [](std::string& zip) { zip.resize(zip.size() - 10); }},
        {"no zip", [](std::string& zip) { zip = "garbage"; }},
    };
    for (bool inMemory : {false, true}) {
        const std::string good = Zip(path, inMemory);
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(d.what) + (inMemory ? " in memory" : " by the library"));
            std::string zip = good;
            d.apply(zip);
            UnpackedEntry entry;
            EXPECT_NE(Unpack(zip, entry), "");
            WriteFile(program.state.ZipPath, zip);
            EXPECT_FALSE(ExtractZipWorkFile(program.host, program.state,
                                            program.state.WorkCopyDir + "data.txt"));
        }
    }
}

} // namespace
} // namespace reelkeep
