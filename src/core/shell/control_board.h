#pragma once

#include "shell/host.h"
#include "shell/tree_model.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace reelkeep {

// A host without widgets: keeps every control's state in memory so that a terminal or a
// test can read it back. Dialogs stay for the subclass to answer.
class ControlBoard : public Host {
  public:
    void SetEnabled(Shown item, bool enabled) override;
    void SetVisible(Shown item, bool visible) override;
    void SetText(Shown item, const std::string& text) override;
    void SetValue(Shown item, double value) override;
    void AppendLine(Shown item, const std::string& line) override;
    void SetLines(Shown item, const std::vector<std::string>& lines) override;
    std::vector<std::string> Lines(Shown item) override;
    void SetTree(Shown item, std::shared_ptr<const TreeModel> tree) override;
    std::shared_ptr<const TreeModel> Tree(Shown item) override;
    int SelectedTreeNode(Shown item) override;
    // Selects a node as a click would; a new tree clears the selection.
    void SelectTreeNode(Shown item, int node) { selected_[item] = node; }
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    void ShowPage(Shown page) override { page_ = page; }
    Cursor CurrentCursor() override { return cursor_; }
    void SetCursor(Cursor cursor) override { cursor_ = cursor; }
    void PumpMessages(int) override {}
    void PumpAllMessages() override {}
    void RequestExit() override { exitRequested_ = true; }

    bool IsEnabled(Shown item) const { return !disabled_.contains(item); }
    bool IsVisible(Shown item) const { return visible_.contains(item); }
    std::string Text(Shown item) const;
    double Value(Shown item) const;
    const std::string& Caption() const { return caption_; }
    // The page shown last; nothing before the first.
    std::optional<Shown> Page() const { return page_; }
    bool ExitRequested() const { return exitRequested_; }

  private:
    std::set<Shown> disabled_;
    std::set<Shown> visible_;
    std::map<Shown, std::string> texts_;
    std::map<Shown, double> values_;
    std::map<Shown, std::vector<std::string>> lines_;
    std::map<Shown, std::shared_ptr<const TreeModel>> trees_;
    std::map<Shown, int> selected_;
    std::string caption_ = "Reelkeep 2005";
    std::optional<Shown> page_;
    Cursor cursor_ = Cursor::Default;
    bool exitRequested_ = false;
};

} // namespace reelkeep
