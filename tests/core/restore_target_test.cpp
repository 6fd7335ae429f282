/*
 * Checks how a stored path becomes a path below the chosen restore directory, how the directories
 * on the way there are made and opened, and which stored files an entry of the restore list
 * selects. The path and entry checks work on strings alone. The directory checks use real
 * temporary directories: each stored path goes through TargetOf into one TargetDirectories object,
 * so every step meets what the earlier steps left behind.
 */
#include "restore/restore_target.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
    // Each .. is written as %2E%2E, an ordinary name, so the path cannot climb and stays below
    // /tmp/out. renamedFrom then carries the stored path, while for a plain path it is empty.
    const auto climbing = TargetOf("/tmp/out", "/data/../../etc/passwd");
    ASSERT_TRUE(climbing);
    EXPECT_EQ(climbing->path, "/tmp/out/data/%2E%2E/%2E%2E/etc/passwd");
    EXPECT_EQ(climbing->renamedFrom, "/data/../../etc/passwd");
    EXPECT_EQ(TargetOf("/tmp/out", "/data/a.txt")->renamedFrom, "");
    // The length is given so that the NUL in the middle stays in the string. Built from the bare
    // literal it would end at /data/a, which is an acceptable path.
    EXPECT_FALSE(TargetOf("/tmp/out", std::string("/data/a\0b", 10)));
}

// The kept directories serve the next files: neighbours share their parents, a directory
// removed meanwhile is made again, a link put in the way is refused, and a failure does not
// spoil the next file's directory.
TEST(TargetDirectories, KeptDirectoriesServeTheNextFilesAndNoticeChanges) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    test::TempDir outside;
    const std::string base = dir / "out/";
    TargetDirectories directories;
    const auto open = [&](const std::string& stored, DirectoryFailure& failure) {
        return directories.Open(*TargetOf(base, stored), failure);
    };
    // The handle given is the directory the stored path names.
    const auto lands = [&](const std::string& stored, const std::string& directory) {
        // Starts as a failure, so None afterwards proves that Open set it.
        DirectoryFailure failure = DirectoryFailure::CannotCreate;
        const TargetDirectory handle = open(stored, failure);
        struct stat got {
        }, expected{};
        return failure == DirectoryFailure::None && ::fstat(handle.fd(), &got) == 0 &&
               ::stat((base + directory).c_str(), &expected) == 0 && got.st_ino == expected.st_ino;
    };
    EXPECT_TRUE(lands("/a/b/c/one.txt", "a/b/c"));
    EXPECT_TRUE(lands("/a/b/c/two.txt", "a/b/c"));
    EXPECT_TRUE(lands("/a/b/d/three.txt", "a/b/d"));
    EXPECT_TRUE(lands("/top.txt", ""));

    // Takes away b and d together, so more than the last level has to be made again.
    fs::remove_all(base + "a/b");
    EXPECT_TRUE(lands("/a/b/d/again.txt", "a/b/d"));
    // Open makes no file, so the directory is still empty and a plain remove is enough. This time
    // only the last level is missing.
    fs::remove(base + "a/b/d");
    EXPECT_TRUE(lands("/a/b/d/once-more.txt", "a/b/d"));

    fs::create_directory_symlink(outside.path(), base + "a/link");
    DirectoryFailure failure = DirectoryFailure::None;
    EXPECT_LT(open("/a/link/x/file.txt", failure).fd(), 0);
    EXPECT_EQ(failure, DirectoryFailure::SymbolicLink);
    EXPECT_FALSE(fs::exists(outside / "x"));
    // a/b/c went with the remove_all above, so this also shows that a directory can still be made
    // right after the refusal.
    EXPECT_TRUE(lands("/a/b/c/after.txt", "a/b/c"));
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
