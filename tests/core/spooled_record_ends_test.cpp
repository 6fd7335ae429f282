#include "tape/spooled_record_ends.h"
#include "tape/stored_record_ends.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace reelkeep {
namespace {

// Gives the same answers as the records held in memory, read in order, backwards and at
// random, whether the work file takes the records or they stay in memory.
TEST(SpooledRecordEnds, AnswersAsTheRecordsInMemoryWhereverTheyAreKept) {
    test::TempDir dir;
    for (const std::string& directory : {dir.path(), dir / "missing/"}) {
        SCOPED_TRACE(directory);
        SpooledRecordEnds spooled(directory);
        StoredRecordEnds memory;
        std::mt19937 random(3);
        // Names up to 300 bytes: about a megabyte over many chunks, records cut nowhere.
        for (std::uint32_t i = 0; i < 6000; ++i) {
            const std::string name = "/d" + std::to_string(i % 13) + "/" +
                                     std::string(random() % 280, 'a' + i % 26) + std::to_string(i);
            const TTapePosition end{i * 7 % 32768, i, 1 + i / 3};
            spooled.push_back(name, end);
            memory.push_back({name, end});
            // Reading while adding sees what was added so far.
            if (i % 997 == 0) {
                EXPECT_EQ(spooled.NameOf(i), name);
            }
        }
        ASSERT_EQ(spooled.size(), memory.size());
        const auto same = [&](std::size_t i) {
            ASSERT_EQ(spooled.NameOf(i), memory.NameOf(i)) << i;
            ASSERT_EQ(spooled.EndOf(i), memory.EndOf(i)) << i;
            const std::string name = memory.NameOf(i);
            EXPECT_EQ(spooled.CompareName(i, name), 0);
            EXPECT_LT(spooled.CompareName(i, name + "x"), 0);
            EXPECT_GT(spooled.CompareName(i, name.substr(0, name.size() - 1)), 0);
        };
        for (std::size_t i = 0; i < memory.size(); ++i)
            same(i);
        for (std::size_t i = memory.size(); i-- > 0;)
            same(i);
        for (int n = 0; n < 2000; ++n)
            same(random() % memory.size());
        // The work file has no name: nothing is left in the directory.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(SpooledRecordEnds, AnEmptyListHasNoRecords) {
    test::TempDir dir;
    SpooledRecordEnds spooled(dir.path());
    EXPECT_TRUE(spooled.empty());
}

} // namespace
} // namespace reelkeep
