#include "restore/catalog_listing.h"
#include "tape/spooled_record_ends.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace reelkeep {
namespace {

// The listing of records held in memory (a catalog loaded before the run) and of records kept
// in a work file (one read for the run).
void ExpectListedAsTheCatalogLists(bool spooled) {
    SCOPED_TRACE(spooled);
    // Records as a catalog holds them, one name stored twice with different ends.
    StoredRecordEnds records;
    test::TempDir dir;
    SpooledRecordEnds spool(dir.path());
    std::set<std::pair<std::string, std::uint32_t>> listed;
    const auto add = [&](const std::string& name, std::uint32_t fill) {
        const TTapePosition end{fill, 0, 1 + static_cast<std::int64_t>(fill)};
        records.push_back({name, end});
        spool.push_back(name, end);
        listed.insert({name, fill});
    };
    for (std::uint32_t i = 0; i < 300; ++i)
        add("/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", 100 + i);
    add("/d1/f1.txt", 9000);

    // Mostly the next record (a set read in order), else one further on or back (a run reached
    // by seeking, the set read again from tape 1), a damaged one, or a listed name with another
    // end: scans first, then the sorted lookup.
    std::mt19937 random(7);
    CatalogListing listing(spooled ? static_cast<const RecordEndList&>(spool) : records);
    std::size_t next = 0;
    int unlisted = 0;
    for (int step = 0; step < 3000; ++step) {
        std::string name;
        std::uint32_t fill = 0;
        switch (random() % 8) {
        case 0:
            name = "/d9/damaged" + std::to_string(step);
            fill = 5;
            break;
        case 1:
            name = records[random() % records.size()].Name;
            fill = 1;
            break;
        case 2:
            next = random() % records.size();
            [[fallthrough]];
        default:
            name = records[next].Name;
            fill = records.EndOf(next).FillOffset;
            next = (next + 1) % records.size();
        }
        const bool expected = listed.count({name, fill}) > 0;
        ASSERT_EQ(listing.contains(name, fill), expected) << step << " " << name << " " << fill;
        unlisted += expected ? 0 : 1;
    }
    EXPECT_GT(unlisted, 100); // enough misses to pass the scans and use the sorted lookup
    EXPECT_TRUE(listing.contains("/d1/f1.txt", 9000));
    EXPECT_TRUE(listing.contains("/d1/f1.txt", 101));
    EXPECT_FALSE(listing.contains("/d1/f1.txt", 102));
}

TEST(CatalogListing, AnswersAsTheCatalogListsWhateverTheOrderOfTheQuestions) {
    ExpectListedAsTheCatalogLists(false);
    ExpectListedAsTheCatalogLists(true);
}

TEST(CatalogListing, AnEmptyCatalogListsNothing) {
    StoredRecordEnds none;
    CatalogListing listing(none);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(listing.contains("/a", 0));
}

} // namespace
} // namespace reelkeep
