#include "common/file_read_ahead.h"
#include "temp_dir.h"
#include "text_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Numbered;

constexpr std::size_t kPiece = 1000; // slabs of 8,000 bytes

struct Taken {
    std::string bytes;
    std::vector<ssize_t> lengths;
};

// Takes `pieces` pieces as the tape writer does.
Taken Take(FileReadAhead& file, std::size_t pieces) {
    Taken taken;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::uint8_t* at = nullptr;
        const ssize_t n = file.NextPiece(at);
        taken.lengths.push_back(n);
        if (n > 0) taken.bytes.append(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
    }
    return taken;
}

// Sizes around piece and slab ends, more slabs than are read ahead, and files shorter or
// longer than the size asked for: the pieces hold the file's bytes in order, a short file
// ends in a short piece and then empty ones, a longer one is cut at the size.
TEST(FileReadAhead, PiecesHoldTheFileInOrder) {
    const struct {
        std::size_t fileSize, askedSize;
    } cases[] = {{0, 0},         {1, 1},         {999, 999},       {1000, 1000},
                 {32000, 32000}, {32001, 32001}, {160000, 160000}, {200123, 200123},
                 {5000, 70000},  {64000, 96000}, {90000, 50500}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + " of " + std::to_string(c.askedSize));
        const std::string data = Numbered(c.fileSize);
        const std::string path = dir / "file";
        test::WriteFile(path, data);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::size_t pieces = c.askedSize / kPiece + 1;
        Taken taken;
        {
            FileReadAhead file(fd, c.askedSize, kPiece);
            taken = Take(file, pieces + 2);
        }
        ::close(fd);
        EXPECT_EQ(taken.bytes, data.substr(0, c.askedSize));
        for (std::size_t i = 0; i < taken.lengths.size(); ++i) {
            const std::size_t start = i * kPiece;
            const std::size_t end = std::min(c.fileSize, c.askedSize);
            const ssize_t expected =
                start < end ? static_cast<ssize_t>(std::min(kPiece, end - start)) : 0;
            EXPECT_EQ(taken.lengths[i], expected) << "piece " << i;
        }
    }
}

TEST(FileReadAhead, ReadFailureReachesTheRunThreadWithItsError) {
    test::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY); // read() gives EISDIR
    ASSERT_GE(fd, 0);
    FileReadAhead file(fd, 50000, kPiece);
    const std::uint8_t* at = nullptr;
    errno = 0;
    EXPECT_EQ(file.NextPiece(at), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file.NextPiece(at), 0);
    ::close(fd);
}

// A run that stops early (a cancel, a tape that refused a block) leaves the reader waiting
// for room; it must end with the object.
TEST(FileReadAhead, StoppingEarlyEndsTheReader) {
    test::TempDir dir;
    const std::string path = dir / "big";
    test::WriteFile(path, Numbered(20 * 32000));
    const int fd = ::open(path.c_str(), O_RDONLY);
    {
        FileReadAhead file(fd, 20 * 32000, kPiece);
        EXPECT_EQ(Take(file, 3).bytes, Numbered(3000));
    }
    ::close(fd);
}

} // namespace
} // namespace reelkeep
