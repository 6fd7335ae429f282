#include "common/crc32c.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "memory_zip.h"
#include "packing/chunked_deflate.h"
#include "packing/memory_unpacker.h"
#include "packing/stream_packer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::WriteFile;

// Lines of words and numbers: deflates about 3:1, with no repeat a deflate window could see.
std::string Text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"tape ", "block ", "catalog ", "restore ", "marker ", "drive\n"};
    std::string text;
    while (text.size() < size)
        text += words[random() % 6] + std::to_string(random() % 100000) + " ";
    text.resize(size);
    return text;
}

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

const auto kGoOn = [] { return true; };

struct StreamPack : ::testing::Test {
    test::TempDir dir;
    std::string spoolDir = dir / "work";

    void SetUp() override { std::filesystem::create_directory(spoolDir); }

    // A file of `content` with fixed permission bits and date, open for reading.
    FileDescriptor MakeFile(const std::string& path, const std::string& content) {
        WriteFile(path, content);
        ::chmod(path.c_str(), 0640);
        const timespec times[2] = {{1650000001, 0}, {1650000001, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }

    StreamPackOutcome Pack(StreamPacker& packer, int fd, const std::string& path,
                           std::uint64_t offset, std::uint32_t length,
                           const std::function<bool()>& keepGoing = kGoOn) {
        struct stat st {};
        ::fstat(fd, &st);
        return packer.Pack(fd, path, st.st_mode, st.st_mtime, offset, length, keepGoing);
    }

    // All the zip's bytes as ReadZip gives them, in pieces that cross the end of the memory
    // part; its size and checksum as the packer tells them are checked on the way.
    std::string ReadOut(StreamPacker& packer) {
        std::string zip;
        std::vector<std::uint8_t> piece(100003);
        for (;;) {
            const ssize_t got = packer.ReadZip(piece.data(), piece.size());
            EXPECT_GE(got, 0) << "the spool could not be read back";
            if (got <= 0) break;
            zip.append(piece.begin(), piece.begin() + got);
        }
        EXPECT_EQ(zip.size(), packer.ZipSize());
        EXPECT_EQ(Crc32c(0, zip.data(), zip.size()), packer.ZipCrc32c());
        return zip;
    }

    std::string Unpacked(const std::string& zip) {
        MemoryUnpacker unpacker;
        UnpackedEntry entry;
        EXPECT_EQ(unpacker.Unpack(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size(),
                                  entry, 1u << 30),
                  "");
        EXPECT_EQ(entry.mode, 0640u);
        return std::string(entry.data.begin(), entry.data.end());
    }

    bool SpoolDirIsEmpty() { return std::filesystem::is_empty(spoolDir); }
};

// A whole file packed through the stream is the very zip MemoryPacker makes of it, deflated or
// stored alike, whether the zip stays in memory or most of it goes to the spool.
TEST_F(StreamPack, WholeFileGivesTheMemoryPackersZip) {
    struct Case {
        const char* name;
        std::string content;
        bool deflated;
    };
    const std::vector<Case> cases = {
        {"report.txt", Text(3 * kDeflateChunk + 4321, 1), true},
        {"small.txt", Text(5000, 2), true},
        {"photo.png", Text(2 * kDeflateChunk + 10, 3), false},  // a stored suffix
        {"noise.bin", Noise(2 * kDeflateChunk + 99, 4), false}, // the first chunk does not shrink
        // Too short for the first look; deflate grows it, so it is stored after all.
        {"short-noise.bin", Noise(60000, 5), false},
    };
    for (const std::size_t memoryBound : {kStreamPackMemory, std::size_t{0}}) {
        StreamPacker packer(6, spoolDir, memoryBound);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with a memory bound of " +
                         std::to_string(memoryBound));
            const std::string path = dir / c.name;
            const FileDescriptor file = MakeFile(path, c.content);
            const StreamPackOutcome outcome =
                Pack(packer, file.get(), path, 0, static_cast<std::uint32_t>(c.content.size()));
            ASSERT_EQ(outcome.result, StreamPackResult::Packed) << outcome.message;
            EXPECT_FALSE(outcome.shrank);
            EXPECT_EQ(packer.Deflated(), c.deflated);
            const std::string zip = ReadOut(packer);
            EXPECT_TRUE(zip == test::MemoryZipOf(path, 6)) << "not the memory packer's zip";
            EXPECT_EQ(Unpacked(zip), c.content);
        }
        EXPECT_TRUE(SpoolDirIsEmpty());
    }
}

// Stretches of a file larger than the memory bound, at any offset, unpack to their bytes; one
// packer packs them one after the other, and a file that ends before its stretch does is
// packed as if zeros followed, and says it shrank.
TEST_F(StreamPack, StretchesUnpackToTheirBytes) {
    const std::string content = Text(6 * kDeflateChunk + 777, 7);
    const std::string path = dir / "log.txt";
    const FileDescriptor file = MakeFile(path, content);
    struct Stretch {
        std::uint64_t offset;
        std::uint32_t length;
        bool shrank;
    };
    const std::vector<Stretch> stretches = {
        {0, static_cast<std::uint32_t>(content.size()), false},
        {1234567, 3000000, false},
        {4 * kDeflateChunk, static_cast<std::uint32_t>(content.size() - 4 * kDeflateChunk), false},
        {5 * kDeflateChunk, 3 * kDeflateChunk, true}, // the file ends inside it
        {content.size() + 10, 100000, true},          // the file ends before it
    };
    StreamPacker packer(1, spoolDir, kMebibyte);
    for (const Stretch& s : stretches) {
        SCOPED_TRACE("offset " + std::to_string(s.offset) + ", length " + std::to_string(s.length));
        const StreamPackOutcome outcome = Pack(packer, file.get(), path, s.offset, s.length);
        ASSERT_EQ(outcome.result, StreamPackResult::Packed) << outcome.message;
        EXPECT_EQ(outcome.shrank, s.shrank);
        std::string expected = s.offset < content.size() ? content.substr(s.offset, s.length) : "";
        expected.resize(s.length, '\0');
        EXPECT_TRUE(Unpacked(ReadOut(packer)) == expected) << "not the stretch's bytes";
    }
}

// A failed read stops the packing with its error: no zip, nothing left behind.
TEST_F(StreamPack, FailedReadGivesItsError) {
    const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StreamPacker packer(6, spoolDir, 0);
    const StreamPackOutcome outcome = Pack(packer, directory.get(), dir / "x.txt", 0, 5000000);
    EXPECT_EQ(outcome.result, StreamPackResult::ReadFailed);
    EXPECT_EQ(outcome.readError, EISDIR);
    EXPECT_EQ(packer.ZipSize(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(packer.ReadZip(&byte, 1), 0);
    EXPECT_TRUE(SpoolDirIsEmpty());
}

// Before the zip goes beyond memory, the work directory must have room for the most the rest
// could take: otherwise packing stops with a message that says how much is missing. A work
// directory that cannot take a spool file stops it likewise.
TEST_F(StreamPack, SpoolNeedsRoomInTheWorkDirectory) {
    // 1.9 GB of a file with no blocks: zeros deflate so small that the memory part fills only
    // after some 60 MB were read.
    const std::string path = dir / "disk.img";
    const FileDescriptor file = MakeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), 1900000000), 0);

    StreamPacker packer(1, spoolDir + "/", 0);
    std::string asked;
    std::uint64_t room = 100 * kMebibyte + 5;
    packer.SetFreeSpaceQuery([&](const std::string& directory, std::uint64_t& freeBytes) {
        asked = directory;
        freeBytes = room;
        return 0;
    });
    StreamPackOutcome outcome = Pack(packer, file.get(), path, 0, 1900000000);
    EXPECT_EQ(outcome.result, StreamPackResult::NoRoom);
    EXPECT_EQ(outcome.message, "Not enough free space in the work directory " + spoolDir +
                                   " to pack " + path + ": 1,812 MiB needed, 100 MiB free.");
    EXPECT_EQ(asked, spoolDir + "/");
    EXPECT_EQ(packer.ZipSize(), 0u);

    // Room enough for the most a zip of 3 MiB of text could take beyond 64 KiB of memory.
    const std::string text = Text(3 * kDeflateChunk, 8);
    const std::string textPath = dir / "notes.txt";
    const FileDescriptor textFile = MakeFile(textPath, text);
    room = text.size() + 200 - 64 * 1024;
    outcome = Pack(packer, textFile.get(), textPath, 0, static_cast<std::uint32_t>(text.size()));
    ASSERT_EQ(outcome.result, StreamPackResult::Packed) << outcome.message;
    EXPECT_EQ(Unpacked(ReadOut(packer)), text);
    room = text.size() - 64 * 1024;
    EXPECT_EQ(
        Pack(packer, textFile.get(), textPath, 0, static_cast<std::uint32_t>(text.size())).result,
        StreamPackResult::NoRoom);

    // The real free space of a directory that is not there.
    StreamPacker nowhere(1, dir / "gone", 0);
    outcome = Pack(nowhere, textFile.get(), textPath, 0, static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(outcome.result, StreamPackResult::SpoolFailed);
    EXPECT_EQ(outcome.message, "The free space of the work directory " + dir / "gone" +
                                   " could not be found out to pack " + textPath + ": " +
                                   SystemErrorText(ENOENT));
    EXPECT_TRUE(SpoolDirIsEmpty());
}

// The callback is asked every few megabytes while packing goes on, and a false from it stops
// the packing.
TEST_F(StreamPack, KeepGoingCallbackIsAskedAndCanStop) {
    const std::string text = Text(10 * kDeflateChunk, 9);
    const std::string path = dir / "big.txt";
    const FileDescriptor file = MakeFile(path, text);
    StreamPacker packer(1, spoolDir, 0);
    int asked = 0;
    StreamPackOutcome outcome =
        Pack(packer, file.get(), path, 0, static_cast<std::uint32_t>(text.size()), [&] {
            ++asked;
            return true;
        });
    ASSERT_EQ(outcome.result, StreamPackResult::Packed);
    EXPECT_GE(asked, 2);

    asked = 0;
    outcome = Pack(packer, file.get(), path, 0, static_cast<std::uint32_t>(text.size()),
                   [&] { return ++asked < 2; });
    EXPECT_EQ(outcome.result, StreamPackResult::Cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(packer.ZipSize(), 0u);
}

} // namespace
} // namespace reelkeep
