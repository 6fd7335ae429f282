#pragma once

#include "shell/host.h"
#include "shell/tree_model.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace reelkeep {

// A host without widgets: keeps every control's state in memory so that a terminal or a
// test can read it back. Dialogs stay for the subclass to answer.
class ControlBoard : public Host {
  public:
    void SetEnabled(const std::string& control, bool enabled) override;
    void SetVisible(const std::string& control, bool visible) override;
    void SetText(const std::string& control, const std::string& text) override;
    void SetValue(const std::string& control, double value) override;
    void AppendLine(const std::string& control, const std::string& line) override;
    void SetLines(const std::string& control, const std::vector<std::string>& lines) override;
    std::vector<std::string> Lines(const std::string& control) override;
    void SetTree(const std::string& control, std::shared_ptr<const TreeModel> tree) override;
    std::shared_ptr<const TreeModel> Tree(const std::string& control) override;
    int SelectedTreeNode(const std::string& control) override;
    // Selects a node as a click would; a new tree clears the selection.
    void SelectTreeNode(const std::string& control, int node) { selected_[control] = node; }
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    void ShowPage(const std::string& page) override { page_ = page; }
    Cursor CurrentCursor() override { return cursor_; }
    void SetCursor(Cursor cursor) override { cursor_ = cursor; }
    void PumpMessages(int) override {}
    void PumpAllMessages() override {}
    void RequestExit() override { exitRequested_ = true; }

    bool IsEnabled(const std::string& control) const { return !disabled_.contains(control); }
    bool IsVisible(const std::string& control) const { return visible_.contains(control); }
    std::string Text(const std::string& control) const;
    double Value(const std::string& control) const;
    const std::string& Caption() const { return caption_; }
    const std::string& Page() const { return page_; }
    bool ExitRequested() const { return exitRequested_; }

  private:
    std::set<std::string> disabled_;
    std::set<std::string> visible_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, double> values_;
    std::map<std::string, std::vector<std::string>> lines_;
    std::map<std::string, std::shared_ptr<const TreeModel>> trees_;
    std::map<std::string, int> selected_;
    std::string caption_ = "Reelkeep 2005";
    std::string page_;
    Cursor cursor_ = Cursor::Default;
    bool exitRequested_ = false;
};

} // namespace reelkeep
