#pragma once

#include "shell/text_arena.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// Kinds of tree nodes; the value is the node's image and selected index.
enum class TreeNodeKind : std::uint8_t { Root = 0, Directory = 1, File = 2 };

// The state index every node carries.
inline constexpr int kTreeStateIndex = 3;

// The contents of a tree view: nodes in one array, each linked to its parent, its first and
// last child and its next sibling, so adding a child costs the same however large the tree.
// A node takes 24 bytes and its text is stored once, in the tree's text arena.
class TreeModel {
  public:
    static constexpr int kNone = -1;

    // A node as callers see it; its text lives as long as the tree.
    struct Node {
        std::string_view text;
        TreeNodeKind kind = TreeNodeKind::File;
        int parent = kNone;
        int firstChild = kNone;
        int lastChild = kNone;
        int nextSibling = kNone;
    };

    // Room for `count` nodes without moving the array.
    void Reserve(std::size_t count) { nodes_.reserve(count); }
    // Appends a node as the last child of `parent` (kNone: a top-level node); gives its id.
    // Throws std::length_error for a text over 65535 bytes.
    int Add(int parent, TreeNodeKind kind, std::string_view text);

    Node At(int id) const;
    std::size_t Size() const { return nodes_.size(); }
    bool Empty() const { return nodes_.empty(); }
    int FirstTopLevel() const { return firstTop_; }
    // The children of `id` (kNone: the top-level nodes), in order.
    std::vector<int> Children(int id) const;
    // A node's path: the texts from its top-level ancestor down, with `separator` between them
    // (a top-level text that already ends with it gets no second one).
    std::string PathOf(int id, char separator) const;

  private:
    struct Stored {
        std::uint32_t textOffset = 0;
        std::uint16_t textLength = 0;
        TreeNodeKind kind = TreeNodeKind::File;
        int parent = kNone;
        int firstChild = kNone;
        int lastChild = kNone;
        int nextSibling = kNone;
    };
    static_assert(sizeof(Stored) == 24);

    std::vector<Stored> nodes_;
    TextArena texts_;
    int firstTop_ = kNone;
    int lastTop_ = kNone;
};

} // namespace reelkeep
