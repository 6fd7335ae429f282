#pragma once

#include "restore/restore_question.h"
#include "shell/host.h"
#include "shell/tree_model.h"

#include <map>

#include <QString>

class QWidget;
class QObject;

namespace reelkeep::gui {

// The Host over the main window's widgets: each item is shown by the widget the table in
// gui/shown_widgets.cpp names.
// Values set here never fire the controls' change signals back into the core.
class QtHost final : public Host, public RestoreQuestions {
  public:
    explicit QtHost(QWidget* window) : window_(window) {}

    Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                      Buttons buttons) override;
    Confirmation ConfirmRestoreTarget(const std::string& target) override;
    std::optional<std::string> AskSecret(const std::string& prompt) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    std::vector<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;

    void SetEnabled(Shown item, bool enabled) override;
    void SetVisible(Shown item, bool visible) override;
    void SetText(Shown item, const std::string& text) override;
    void SetValue(Shown item, double value) override;
    void AppendLine(Shown item, const std::string& line) override;
    void SetLines(Shown item, const std::vector<std::string>& lines) override;
    std::vector<std::string> Lines(Shown item) override;
    // A QTreeWidget shows the model; each item keeps its node id.
    void SetTree(Shown item, std::shared_ptr<const TreeModel> tree) override;
    std::shared_ptr<const TreeModel> Tree(Shown item) override;
    int SelectedTreeNode(Shown item) override;

    void SetCaption(const std::string& caption) override;
    void ShowPage(Shown page) override;
    Cursor CurrentCursor() override { return cursor_; }
    void SetCursor(Cursor cursor) override;
    void PumpMessages(int rounds) override;
    void PumpAllMessages() override;
    void RequestExit() override;

    // "Text (*.a)|*.a|Other|*.b" becomes Qt's "Text (*.a);;Other (*.b)".
    static QString QtFilter(const std::string& filter);

  private:
    // The widget (or action) that shows `item` (gui/shown_widgets.cpp).
    QObject* Find(Shown item) const;

    QWidget* window_;
    Cursor cursor_ = Cursor::Default;
    std::map<Shown, std::shared_ptr<const TreeModel>> trees_;
};

} // namespace reelkeep::gui
