#pragma once

#include "restore/catalog_names.h"
#include "shell/host.h"
#include "shell/program_state.h"
#include "shell/tree_model.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace reelkeep {

// The directory table: every root and directory node of the tree by its path ("/",
// "/data/", "c:", "c:\data\"). Hashed, so a catalog of a million files builds in seconds.
class DirectoryTable {
  public:
    static constexpr std::size_t kMaxNodes = 1'000'000;
    explicit DirectoryTable(std::size_t limit = kMaxNodes) : limit_(limit) {}

    // The node stored for exactly this path, or TreeModel::kNone.
    int FindDirNode(const std::string& path) const;
    // Throws TooManyDirectories when the table is full.
    void AddDirNode(const std::string& path, int node);
    std::size_t Count() const { return nodes_.size(); }

  private:
    std::size_t limit_;
    std::unordered_map<std::string, int> nodes_;
};

// The catalog needs more directory nodes than the table takes.
class TooManyDirectories : public std::runtime_error {
  public:
    TooManyDirectories();
};

// The node of a directory path (ending with its separator), creating the missing root and
// directory nodes.
int EnsureDirPath(Host& host, const std::string& path, TreeModel& tree, DirectoryTable& dirlist);

// The tree of a sorted, duplicate-free name list: roots, directories (subdirectories before
// files) and files. Throws TooManyDirectories.
TreeModel BuildRestoreTree(Host& host, const CatalogNames& names,
                           std::size_t directoryLimit = DirectoryTable::kMaxNodes);
TreeModel BuildRestoreTree(Host& host, const std::vector<std::string>& names,
                           std::size_t directoryLimit = DirectoryTable::kMaxNodes);

// The entry a node stands for in the restore list: a directory with its trailing separator,
// a root as "/" or "c:\", a file as its full path.
std::string RestoreEntryOf(const TreeModel& tree, int node);

// Double click on the tree: the selected node's entry goes to the end of the restore list.
void ChooseTreeEntry(Host& host, ProgramState& state);

} // namespace reelkeep
