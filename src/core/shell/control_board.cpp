#include "shell/control_board.h"

namespace reelkeep {

void ControlBoard::SetEnabled(const std::string& control, bool enabled) {
    if (enabled) disabled_.erase(control);
    else disabled_.insert(control);
}

void ControlBoard::SetVisible(const std::string& control, bool visible) {
    if (visible) visible_.insert(control);
    else visible_.erase(control);
}

void ControlBoard::SetText(const std::string& control, const std::string& text) {
    texts_[control] = text;
}

void ControlBoard::SetValue(const std::string& control, double value) { values_[control] = value; }

void ControlBoard::AppendLine(const std::string& control, const std::string& line) {
    lines_[control].push_back(line);
}

void ControlBoard::SetLines(const std::string& control, const std::vector<std::string>& lines) {
    lines_[control] = lines;
}

std::vector<std::string> ControlBoard::Lines(const std::string& control) {
    auto it = lines_.find(control);
    return it == lines_.end() ? std::vector<std::string>{} : it->second;
}

void ControlBoard::SetTree(const std::string& control, std::shared_ptr<const TreeModel> tree) {
    trees_[control] = std::move(tree);
    selected_[control] = TreeModel::kNone;
}

std::shared_ptr<const TreeModel> ControlBoard::Tree(const std::string& control) {
    auto it = trees_.find(control);
    return it == trees_.end() ? nullptr : it->second;
}

int ControlBoard::SelectedTreeNode(const std::string& control) {
    auto it = selected_.find(control);
    return it == selected_.end() ? TreeModel::kNone : it->second;
}

std::string ControlBoard::Text(const std::string& control) const {
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string{} : it->second;
}

double ControlBoard::Value(const std::string& control) const {
    auto it = values_.find(control);
    return it == values_.end() ? 0.0 : it->second;
}

} // namespace reelkeep
