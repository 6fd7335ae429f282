#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// Kinds of tree nodes; the value is the node's image and selected index.
enum class TreeNodeKind : std::uint8_t { Root = 0, Directory = 1, File = 2 };

// The state index every node carries.
inline constexpr int kTreeStateIndex = 3;

// The contents of a tree view: nodes in one array, each linked to its parent, its first and
// last child and its next sibling, so adding a child costs the same however large the tree.
class TreeModel {
  public:
    static constexpr int kNone = -1;

    struct Node {
        std::string text;
        TreeNodeKind kind = TreeNodeKind::File;
        int parent = kNone;
        int firstChild = kNone;
        int lastChild = kNone;
        int nextSibling = kNone;
    };

    // Appends a node as the last child of `parent` (kNone: a top-level node); gives its id.
    int Add(int parent, TreeNodeKind kind, std::string text);

    const Node& At(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
    std::size_t Size() const { return nodes_.size(); }
    bool Empty() const { return nodes_.empty(); }
    int FirstTopLevel() const { return firstTop_; }
    // The children of `id` (kNone: the top-level nodes), in order.
    std::vector<int> Children(int id) const;
    // A node's path: the texts from its top-level ancestor down, with `separator` between them
    // (a top-level text that already ends with it gets no second one).
    std::string PathOf(int id, char separator) const;

  private:
    std::vector<Node> nodes_;
    int firstTop_ = kNone;
    int lastTop_ = kNone;
};

} // namespace reelkeep
