/*
 * Builds the tree of stored directories and files that a restore is chosen from, and turns a
 * chosen node back into a restore list entry. Directory nodes are made first, with a table from
 * path prefix to node so that shared parents are created once; files are then hung under their
 * directory's node. An entry is rebuilt by climbing from the node to its root, so the node texts
 * together must spell the stored path.
 */
#include "restore/restore_tree.h"

#include "job/job_lists.h"
#include "restore/stored_path.h"
#include "shell/busy_cursor.h"
#include "shell/shown_lists.h"

#include <algorithm>

namespace reelkeep {
namespace {

// The cast matters because isalpha is undefined for negative char values, which bytes above 127
// can give.
bool IsDriveText(std::string_view text) {
    return text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

} // namespace

TooManyDirectories::TooManyDirectories()
    : std::runtime_error("The catalog holds more than " +
                         std::to_string(DirectoryTable::kMaxNodes) +
                         " directories. The file tree cannot be shown.") {}

int DirectoryTable::FindDirNode(const std::string& path) const {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? TreeModel::kNone : it->second;
}

// Exactly limit_ entries fit; the next one throws. The test comes before the insertion and does
// not look for an existing key, so callers search with FindDirNode first.
void DirectoryTable::AddDirNode(const std::string& path, int node) {
    if (nodes_.size() >= limit_) throw TooManyDirectories();
    nodes_.emplace(path, node);
}

// Returns the node of the last directory in `path`, adding missing ones on the way. "/data/a/"
// uses the keys "/", "/data/" and "/data/a/"; "c:\data\" uses "c:" and "c:\data\". A last part
// without a closing separator gets no node, except as the root of a name without one.
int EnsureDirPath(Host& host, const std::string& path, TreeModel& tree, DirectoryTable& dirlist) {
    PumpMessages(host, 1);
    const char separator = SeparatorOf(path);
    // The root: "/" for this system's names, "c:" for Windows names, else the first
    // directory of a name without a root.
    std::size_t rootEnd = 0; // the root's key is path[0, rootEnd)
    std::string rootText;
    std::size_t next = 0; // where the directories below the root begin
    if (!path.empty() && path[0] == '/') {
        rootEnd = 1;
        rootText = "/";
        next = 1;
    } else if (IsWindowsName(path)) {
        rootEnd = 2;
        rootText = path.substr(0, 2);
        next = 3;
    } else {
        rootEnd = path.find(separator);
        if (rootEnd == std::string::npos) rootEnd = path.size();
        rootText = path.substr(0, rootEnd);
        // The key of such a root includes its separator while the text does not: "docs/a/" gives
        // key "docs/" and text "docs". The minimum keeps the end inside a path that has no
        // separator.
        rootEnd = std::min(rootEnd + 1, path.size());
        next = rootEnd;
    }
    const std::string rootKey = path.substr(0, rootEnd);
    int current = dirlist.FindDirNode(rootKey);
    if (current == TreeModel::kNone) {
        current = tree.Add(TreeModel::kNone, TreeNodeKind::Root, rootText);
        dirlist.AddDirNode(rootKey, current);
    }

    std::string pending;
    for (std::size_t p = next; p < path.size(); ++p) {
        if (path[p] != separator) {
            pending += path[p];
            continue;
        }
        // Doubled separators leave nothing pending and make no nameless node.
        if (pending.empty()) continue;
        const std::string key = path.substr(0, p + 1);
        const int found = dirlist.FindDirNode(key);
        if (found != TreeModel::kNone) {
            current = found;
        } else {
            const int child = tree.Add(current, TreeNodeKind::Directory, pending);
            dirlist.AddDirNode(key, child);
            current = child;
        }
        pending.clear();
    }
    return current;
}

TreeModel BuildRestoreTree(Host& host, const CatalogNames& names, std::size_t directoryLimit) {
    // The directory parts in sorted order, each with its node.
    std::vector<CatalogNames::DirectoryId> order(names.DirectoryCount());
    // Ids are sorted rather than strings, so directoryNode can still be indexed by directory id
    // whatever the order of creation.
    for (std::size_t id = 0; id < order.size(); ++id)
        order[id] = static_cast<CatalogNames::DirectoryId>(id);
    std::sort(order.begin(), order.end(),
              [&names](auto a, auto b) { return names.Directory(a) < names.Directory(b); });

    TreeModel tree;
    DirectoryTable dirlist(directoryLimit);
    // All directory nodes before any file node: every directory shows its subdirectories
    // first and its files after them.
    std::vector<int> directoryNode(names.DirectoryCount(), TreeModel::kNone);
    for (const auto id : order) {
        const std::string path(names.Directory(id));
        // A name without a directory part keeps kNone here, and its file is later added with no
        // parent.
        if (!path.empty()) directoryNode[id] = EnsureDirPath(host, path, tree, dirlist);
    }
    // The file nodes are as many as the names: room for them in one step, whatever number of
    // nodes the directories and their parents took.
    tree.Reserve(tree.Size() + names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        tree.Add(directoryNode[names.DirectoryIdOf(i)], TreeNodeKind::File, names.LeafOf(i));
    return tree;
}

TreeModel BuildRestoreTree(Host& host, const std::vector<std::string>& names,
                           std::size_t directoryLimit) {
    CatalogNames catalog;
    catalog.Reserve(names.size());
    for (const auto& name : names)
        catalog.Add(name);
    // Runs once all names are in and before the tree is built, so a name listed twice gives one
    // file node.
    catalog.SortUnique();
    return BuildRestoreTree(host, catalog, directoryLimit);
}

// For "a.txt" under "data" under "/", the entry grows from "a.txt" to "data/a.txt" to
// "/data/a.txt"; the root already ends in the separator and gets no second one. Below a root such
// as "c:" the separator is a backslash.
std::string RestoreEntryOf(const TreeModel& tree, int node) {
    int top = node;
    while (tree.At(top).parent != TreeModel::kNone)
        top = tree.At(top).parent;
    const char separator = IsDriveText(tree.At(top).text) ? '\\' : '/';

    auto withSeparator = [separator](std::string text) {
        if (text.empty() || text.back() != separator) text += separator;
        return text;
    };
    const TreeModel::Node& selected = tree.At(node);
    std::string entry(selected.text);
    // Having children is what marks a directory here, not the node's kind; the closing separator
    // makes the entry stand for everything below it.
    if (selected.firstChild != TreeModel::kNone) entry = withSeparator(entry);
    for (int a = selected.parent; a != TreeModel::kNone; a = tree.At(a).parent)
        entry = withSeparator(std::string(tree.At(a).text)) + entry;
    return entry;
}

// The list is normalised and stored even when no node is selected. The local shared pointer keeps
// the tree alive for the whole call, and an index at or past its size is dropped before it can
// reach At.
void ChooseTreeEntry(Host& host, ProgramState& state) {
    std::vector<std::string> lines = state.RestoreList;
    NormaliseLines(lines);
    SetRestoreList(host, state, std::move(lines));
    const std::shared_ptr<const TreeModel> tree = state.RestoreTree;
    const int node = host.SelectedTreeNode(Shown::RestoreTree);
    if (!tree || node == TreeModel::kNone || node >= static_cast<int>(tree->Size())) return;
    AppendRestoreEntry(host, state, RestoreEntryOf(*tree, node));
}

} // namespace reelkeep
