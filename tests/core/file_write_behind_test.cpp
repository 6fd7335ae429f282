#include "common/file_write_behind.h"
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

// Sizes around the slab ends, handed over in pieces of several sizes: the file holds the
// bytes in their order.
TEST(FileWriteBehind, FileHoldsWhatWasHandedOverInOrder) {
    test::TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{262143}, std::size_t{262144},
          std::size_t{262145}, std::size_t{3 * 1048576 + 17}}) {
        for (const std::size_t piece :
             {std::size_t{1000}, std::size_t{32768}, std::size_t{300000}}) {
            SCOPED_TRACE(std::to_string(size) + " in pieces of " + std::to_string(piece));
            const std::string data = Numbered(size);
            const std::string path = dir / "out";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            {
                FileWriteBehind behind(fd);
                for (std::size_t at = 0; at < size; at += piece)
                    ASSERT_EQ(behind.Write(reinterpret_cast<const std::uint8_t*>(data.data()) + at,
                                           std::min(piece, size - at)),
                              0);
                EXPECT_EQ(behind.Finish(), 0);
            }
            ::close(fd);
            EXPECT_EQ(test::ReadFile(path), data);
        }
    }
}

// A disk that takes nothing more: the failure reaches the run thread with its error, and
// nothing waits for ever.
TEST(FileWriteBehind, FullDiskReachesTheRunThread) {
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const std::string data = Numbered(2 * 1048576);
    int seen = 0;
    {
        FileWriteBehind behind(fd);
        for (std::size_t at = 0; at < data.size() && seen == 0; at += 32768)
            seen = behind.Write(reinterpret_cast<const std::uint8_t*>(data.data()) + at, 32768);
        EXPECT_EQ(behind.Finish(), ENOSPC);
    }
    ::close(fd);
    EXPECT_TRUE(seen == 0 || seen == ENOSPC);
}

} // namespace
} // namespace reelkeep
