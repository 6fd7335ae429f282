#include "shell/tree_model.h"

#include <algorithm>

namespace reelkeep {

int TreeModel::Add(int parent, TreeNodeKind kind, std::string text) {
    const int id = static_cast<int>(nodes_.size());
    Node node;
    node.text = std::move(text);
    node.kind = kind;
    node.parent = parent;
    nodes_.push_back(std::move(node));
    int& first = parent == kNone ? firstTop_ : nodes_[static_cast<std::size_t>(parent)].firstChild;
    int& last = parent == kNone ? lastTop_ : nodes_[static_cast<std::size_t>(parent)].lastChild;
    if (last == kNone)
        first = id;
    else
        nodes_[static_cast<std::size_t>(last)].nextSibling = id;
    last = id;
    return id;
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
        if (i > 0 && (path.empty() || path.back() != separator)) path += separator;
        path += At(chain[i]).text;
    }
    return path;
}

} // namespace reelkeep
