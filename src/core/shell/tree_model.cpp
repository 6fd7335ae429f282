/*
 * Builds a tree by appending nodes to one array and linking them by index, with the texts in an
 * arena. An id is a position in that array, so a parent has to be added before its children.
 * Children follows the sibling links, PathOf the parent links.
 */
#include "shell/tree_model.h"

#include <algorithm>

namespace reelkeep {

int TreeModel::Add(int parent, TreeNodeKind kind, std::string_view text) {
    const int id = static_cast<int>(nodes_.size());
    const TextArena::Ref ref = texts_.Add(text);
    Stored node;
    node.textOffset = ref.offset;
    node.textLength = ref.length;
    node.kind = kind;
    node.parent = parent;
    nodes_.push_back(node);
    // Taken after push_back, which may move the array and would leave these references dangling.
    int& first = parent == kNone ? firstTop_ : nodes_[static_cast<std::size_t>(parent)].firstChild;
    int& last = parent == kNone ? lastTop_ : nodes_[static_cast<std::size_t>(parent)].lastChild;
    if (last == kNone)
        first = id;
    else
        nodes_[static_cast<std::size_t>(last)].nextSibling = id;
    last = id;
    return id;
}

TreeModel::Node TreeModel::At(int id) const {
    const Stored& s = nodes_[static_cast<std::size_t>(id)];
    return {texts_.View({s.textOffset, s.textLength}),
            s.kind,
            s.parent,
            s.firstChild,
            s.lastChild,
            s.nextSibling};
}

std::vector<int> TreeModel::Children(int id) const {
    std::vector<int> children;
    for (int c = id == kNone ? firstTop_ : At(id).firstChild; c != kNone; c = At(c).nextSibling)
        children.push_back(c);
    return children;
}

std::string TreeModel::PathOf(int id, char separator) const {
    std::vector<int> chain;
    for (int n = id; n != kNone; n = At(n).parent)
        chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    std::string path;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // With '/', the texts "/", "etc", "hosts" give "/etc/hosts": the root already ends with
        // the separator. An empty top-level text still gets one, so "" and "etc" give "/etc".
        if (i > 0 && (path.empty() || path.back() != separator)) path += separator;
        path += At(chain[i]).text;
    }
    return path;
}

} // namespace reelkeep
