#include "restore/data_comparison.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace reelkeep {
namespace {

using Verdict = DataComparison::Verdict;

Verdict Compare(const std::string& path, const std::string& stored, ComparedDirectory* kept) {
    DataComparison comparison(path, static_cast<std::int64_t>(stored.size()), kept);
    comparison.Take(reinterpret_cast<const std::uint8_t*>(stored.data()),
                    static_cast<std::uint32_t>(stored.size()));
    return comparison.Finish();
}

// Files found through the kept directory get the verdicts their paths give, also after the
// directory was removed and made again, and with more bytes within the last kilobyte.
TEST(DataComparison, KeptDirectoryGivesTheVerdictsOfThePath) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string a = dir / "a/";
    fs::create_directories(a);
    test::WriteFile(a + "one", "first file");
    test::WriteFile(a + "two", "second file");
    test::WriteFile(a + "longer", "stored part and more");
    ComparedDirectory kept;
    for (ComparedDirectory* directories : {static_cast<ComparedDirectory*>(nullptr), &kept}) {
        SCOPED_TRACE(directories ? "kept directory" : "whole path");
        EXPECT_EQ(Compare(a + "one", "first file", directories), Verdict::Same);
        EXPECT_EQ(Compare(a + "two", "second fill", directories), Verdict::Differs);
        EXPECT_EQ(Compare(a + "longer", "stored part", directories), Verdict::Differs);
        EXPECT_EQ(Compare(a + "missing", "x", directories), Verdict::Missing);
        EXPECT_EQ(Compare(a + "one", "first file and more than a kilobyte" + std::string(2000, '.'),
                          directories),
                  Verdict::SizeDiffers);
    }
    // A long file, read by a thread of its own while it is compared.
    std::string stored(2 * 1048576 + 5, 'L');
    test::WriteFile(a + "long", stored);
    EXPECT_EQ(Compare(a + "long", stored, &kept), Verdict::Same);
    std::string changed = stored;
    changed.back() = 'X';
    EXPECT_EQ(Compare(a + "long", changed, &kept), Verdict::Differs);
    test::WriteFile(a + "long", stored + "abc"); // more bytes within the same kilobyte
    EXPECT_EQ(Compare(a + "long", stored, &kept), Verdict::Differs);

    fs::remove_all(a);
    fs::create_directories(a);
    test::WriteFile(a + "one", "made again");
    EXPECT_EQ(Compare(a + "one", "made again", &kept), Verdict::Same);
}

} // namespace
} // namespace reelkeep
