#include "restore/restore_target.h"

#include <gtest/gtest.h>

namespace reelkeep {
namespace {

TEST(RestoreTarget, DirectoryWithOrWithoutSlashAndStoredPaths) {
    struct Case {
        std::string directory, stored, path;
    };
    for (const Case& c : std::vector<Case>{
             {"/tmp/out/", "/data/a.txt", "/tmp/out/data/a.txt"},
             {"/tmp/out", "/data/a.txt", "/tmp/out/data/a.txt"},
             {"/tmp/out", "c:\\data\\a.txt", "/tmp/out/c/data/a.txt"},
             {"", "/data/a.txt", "/data/a.txt"},
         }) {
        const auto target = TargetOf(c.directory, c.stored);
        ASSERT_TRUE(target) << c.stored;
        EXPECT_EQ(target->path, c.path) << c.directory << " " << c.stored;
    }
    EXPECT_FALSE(TargetOf("/tmp/out", "/data/../../etc/passwd"));
}

} // namespace
} // namespace reelkeep

#include "restore/restore_run.h"

namespace reelkeep {
namespace {

TEST(MatchRestoreEntry, DirectoriesSelectWhatLiesBelowThemFilesMatchExactly) {
    struct Case {
        std::string path, entry;
        bool selects;
    };
    for (const Case& c : std::vector<Case>{
             {"/data/a.txt", "/data/", true},
             {"/data/sub/b.txt", "/data/", true},
             {"/backup/data/x", "/data/", false},
             {"/data/a.txt", "/data/a.txt", true},
             {"/data/a.txt", "/data/A.txt", false},
             {"/data/a.txt.bak", "/data/a.txt", false},
             {"/data/a.txt", "", false},
             {"c:\\data\\a.txt", "data\\", true},
             {"c:\\data\\a.txt", "/", false},
         }) {
        const auto file = c.path.substr(c.path.find_last_of("/\\") + 1);
        EXPECT_EQ(MatchRestoreEntry(c.path, file, c.entry), c.selects)
            << c.path << " with " << c.entry;
    }
}

} // namespace
} // namespace reelkeep
