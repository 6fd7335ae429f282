/*
 * Keeps the last state written to a control in maps and sets keyed by its Shown value, so a caller
 * can read back what the core has put on the screen. An item without an entry reads as a default:
 * empty text, 0.0, no lines, a null tree or TreeModel::kNone.
 */
#include "shell/control_board.h"

namespace reelkeep {

// Only disabled items are stored, so a control counts as enabled until told otherwise.
void ControlBoard::SetEnabled(Shown item, bool enabled) {
    if (enabled)
        disabled_.erase(item);
    else
        disabled_.insert(item);
}

// Here the default is the opposite: an item counts as hidden until it is shown.
void ControlBoard::SetVisible(Shown item, bool visible) {
    if (visible)
        visible_.insert(item);
    else
        visible_.erase(item);
}

void ControlBoard::SetText(Shown item, const std::string& text) {
    texts_[item] = text;
}

void ControlBoard::SetValue(Shown item, double value) {
    values_[item] = value;
}

void ControlBoard::AppendLine(Shown item, const std::string& line) {
    lines_[item].push_back(line);
}

void ControlBoard::SetLines(Shown item, const std::vector<std::string>& lines) {
    lines_[item] = lines;
}

std::vector<std::string> ControlBoard::Lines(Shown item) {
    auto it = lines_.find(item);
    return it == lines_.end() ? std::vector<std::string>{} : it->second;
}

void ControlBoard::SetTree(Shown item, std::shared_ptr<const TreeModel> tree) {
    trees_[item] = std::move(tree);
    // A node index means nothing in another tree.
    selected_[item] = TreeModel::kNone;
}

std::shared_ptr<const TreeModel> ControlBoard::Tree(Shown item) {
    auto it = trees_.find(item);
    return it == trees_.end() ? nullptr : it->second;
}

int ControlBoard::SelectedTreeNode(Shown item) {
    auto it = selected_.find(item);
    return it == selected_.end() ? TreeModel::kNone : it->second;
}

std::string ControlBoard::Text(Shown item) const {
    auto it = texts_.find(item);
    return it == texts_.end() ? std::string{} : it->second;
}

double ControlBoard::Value(Shown item) const {
    auto it = values_.find(item);
    return it == values_.end() ? 0.0 : it->second;
}

} // namespace reelkeep
