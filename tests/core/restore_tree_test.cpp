/*
 * Checks how a list of stored names becomes a tree of roots, directories and files, how a node
 * turns back into a restore list entry, and how a stored name becomes a relative path. The fixture
 * builds its trees with BuildRestoreTree for a program on a scripted host. Some tests read the
 * tree directly, while the double-click test hands it to the program and follows a selected node
 * into the restore list, both as the host shows it and as the program's state keeps it.
 */
#include "restore/restore_tree.h"
#include "restore/stored_path.h"
#include "scripted_host.h"
#include "shell/program.h"
#include "shell/shown_lists.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace reelkeep {
namespace {

// The tree as indented lines: two blanks per level, then kind and text.
std::vector<std::string> Render(const TreeModel& tree) {
    std::vector<std::string> lines;
    // Indexed by the numeric value of the node's kind, so the letters must stay in the order of
    // that enumeration: root, directory, file.
    const char* kinds[] = {"R ", "D ", "F "};
    // A std::function, because the lambda has to call itself by name.
    std::function<void(int, int)> walk = [&](int parent, int depth) {
        for (int id : tree.Children(parent)) {
            const auto& n = tree.At(id);
            lines.push_back(std::string(2 * depth, ' ') + kinds[static_cast<int>(n.kind)] +
                            std::string(n.text));
            walk(id, depth + 1);
        }
    };
    // kNone as parent stands for the top level, so the walk begins with the roots, unindented.
    walk(TreeModel::kNone, 0);
    return lines;
}

// The program is constructed from host and clock, so both must be declared before it.
struct TreeTest : ::testing::Test {
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};

    // Sorts its own copy of the names, so a test may list them in whatever order reads best.
    TreeModel Build(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return BuildRestoreTree(program.host, names);
    }
};

TEST_F(TreeTest, RootsDirectoriesBeforeFilesAndCaseKept) {
    const TreeModel tree = Build({
        "/data/z.txt",
        "/data/sub/x.txt",
        "/data/Sub/y.txt",
        "/a/b/c/deep.txt", // /a/ and /a/b/ hold no files themselves
        "/boot.ini",
        "c:\\win\\old.txt",
        "c:\\root.txt",
    });
    // Sub and sub stay two directories, with Sub first because capitals sort before small letters.
    // Within a parent the directories come first: sub stands before z.txt, and data before
    // boot.ini. /a/ and /a/b/ get nodes although no file lies directly in them.
    const std::vector<std::string> expected = {
        "R /",          "  D a",        "    D b",       "      D c", "        F deep.txt",
        "  D data",     "    D Sub",    "      F y.txt", "    D sub", "      F x.txt",
        "    F z.txt",  "  F boot.ini", "R c:",          "  D win",   "    F old.txt",
        "  F root.txt",
    };
    EXPECT_EQ(Render(tree), expected);
}

TEST_F(TreeTest, EntriesOfRootsDirectoriesAndFiles) {
    const TreeModel tree = Build({"/data/sub/f.txt", "c:\\data\\a.txt"});
    // Gives the first node with this text, whatever its parent. Both roots have a directory named
    // data here, so the cases below leave that name out.
    auto find = [&](const std::string& text) {
        for (std::size_t i = 0; i < tree.Size(); ++i)
            if (tree.At(static_cast<int>(i)).text == text) return static_cast<int>(i);
        return TreeModel::kNone;
    };
    const struct {
        const char* node;
        const char* entry;
    } cases[] = {
        {"/", "/"},     {"sub", "/data/sub/"},        {"f.txt", "/data/sub/f.txt"},
        {"c:", "c:\\"}, {"a.txt", "c:\\data\\a.txt"},
    };
    // The entry of a root or directory ends in the separator its own paths use, / or \, and a
    // file's entry is its full stored name.
    for (const auto& c : cases)
        EXPECT_EQ(RestoreEntryOf(tree, find(c.node)), c.entry) << c.node;
}

TEST_F(TreeTest, DoubleClickAppendsTheSelectedEntryToTheNormalisedList) {
    auto tree = std::make_shared<TreeModel>(Build({"/data/f.txt"}));
    SetRestoreTree(program.host, program.state, tree);
    SetRestoreList(program.host, program.state, {"/etc/", "", " ", "/Keep Case"});

    ChooseTreeEntry(program.host, program.state); // nothing selected: the list is only normalised
    EXPECT_EQ(host.Lines(Shown::RestoreList), (std::vector<std::string>{"/etc/", "/Keep Case"}));

    host.SelectTreeNode(Shown::RestoreTree, tree->At(tree->FirstTopLevel()).firstChild); // "data"
    ChooseTreeEntry(program.host, program.state);
    ChooseTreeEntry(program.host, program.state); // the same entry can be added twice
    EXPECT_EQ(host.Lines(Shown::RestoreList),
              (std::vector<std::string>{"/etc/", "/Keep Case", "/data/", "/data/"}));
    EXPECT_EQ(program.state.RestoreList, host.Lines(Shown::RestoreList)); // what a restore takes
}

TEST_F(TreeTest, MoreDirectoryNodesThanTheTableTakesAreRefused) {
    // The root counts as a directory node and the files x and y do not, which makes four. A limit
    // of 4 is therefore just enough, and 3 is one too few.
    const std::vector<std::string> names = {"/a/x", "/b/c/y"}; // nodes: / a b c
    EXPECT_NO_THROW(BuildRestoreTree(program.host, names, 4));
    EXPECT_THROW(BuildRestoreTree(program.host, names, 3), TooManyDirectories);
    EXPECT_EQ(DirectoryTable::kMaxNodes, 1'000'000u);
}

TEST(StoredPath, RelativeFormOfStoredNames) {
    // Both separators split a name, empty parts drop out and the colon of a drive goes. A part
    // that is . or .. has its dots written as %2E: c:\a/../../x splits into c:, a, .., .. and x
    // and gives c/a/%2E%2E/%2E%2E/x. For / no part is left, so there is no value.
    const struct {
        const char* name;
        std::optional<std::string> relative;
    } cases[] = {
        {"/data/a.txt", "data/a.txt"},
        {"/data//a.txt", "data/a.txt"},
        {"/data/./a.txt", "data/%2E/a.txt"},
        {"c:\\data\\a.txt", "c/data/a.txt"},
        {"C:\\Data\\x/y.txt", "C/Data/x/y.txt"},
        {"relative/a.txt", "relative/a.txt"},
        {"/data/../etc/passwd", "data/%2E%2E/etc/passwd"},
        {"c:\\..\\x", "c/%2E%2E/x"},
        {"c:\\a/../../x", "c/a/%2E%2E/%2E%2E/x"},
        {"..", "%2E%2E"},
        {"/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativeStoredPath(c.name), c.relative) << c.name;
}

} // namespace
} // namespace reelkeep
