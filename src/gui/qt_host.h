#pragma once

#include "restore/restore_question.h"
#include "shell/host.h"
#include "shell/tree_model.h"

#include <map>

#include <QString>

class QWidget;
class QObject;

namespace reelkeep::gui {

// The Host over the main window's widgets: controls are found by their object names.
// Values set here never fire the controls' change signals back into the core.
class QtHost final : public Host, public RestoreQuestions {
  public:
    explicit QtHost(QWidget* window) : window_(window) {}

    Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                      Buttons buttons) override;
    Confirmation ConfirmRestoreTarget(const std::string& target) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    std::vector<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;

    void SetEnabled(const std::string& control, bool enabled) override;
    void SetVisible(const std::string& control, bool visible) override;
    void SetText(const std::string& control, const std::string& text) override;
    void SetValue(const std::string& control, double value) override;
    void AppendLine(const std::string& control, const std::string& line) override;
    void SetLines(const std::string& control, const std::vector<std::string>& lines) override;
    std::vector<std::string> Lines(const std::string& control) override;
    // A QTreeWidget shows the model; each item keeps its node id.
    void SetTree(const std::string& control, std::shared_ptr<const TreeModel> tree) override;
    std::shared_ptr<const TreeModel> Tree(const std::string& control) override;
    int SelectedTreeNode(const std::string& control) override;

    void SetCaption(const std::string& caption) override;
    void ShowPage(const std::string& page) override;
    Cursor CurrentCursor() override { return cursor_; }
    void SetCursor(Cursor cursor) override;
    void PumpMessages(int rounds) override;
    void PumpAllMessages() override;
    void RequestExit() override;

    // "Text (*.a)|*.a|Other|*.b" becomes Qt's "Text (*.a);;Other (*.b)".
    static QString QtFilter(const std::string& filter);

  private:
    QObject* Find(const std::string& name) const;

    QWidget* window_;
    Cursor cursor_ = Cursor::Default;
    std::map<std::string, std::shared_ptr<const TreeModel>> trees_;
};

} // namespace reelkeep::gui
