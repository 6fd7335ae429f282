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
