#pragma once

#include "shell/shown_item.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

class TreeModel;

// Icon of a message box.
enum class MessageKind { Plain, Information, Warning, Error, Confirmation };

// Button sets of a message box and the answers they give.
// YesNoDefaultNo asks before a step that destroys data: Enter, Escape, closing the box, an
// empty answer and a missing operator all answer No.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class Answer { Ok, Cancel, Yes, No };

// Screen cursor values kept by BeginBusyCursor / EndBusyCursor.
enum class Cursor { Default, AppStarting };

// A file dialog request; `filter` uses the "Text|*.ext" form of the job commands.
struct FileDialogRequest {
    std::string title;
    std::string fileName; // preset name (may include a directory)
    std::string filter;
    bool multiSelect = false;
    int filterIndex = 1;   // the filter entry preselected, counted from 1
    bool mustExist = true; // an open dialog that also takes a new name when false
};

// Everything the core does to the screen. What it shows is addressed by its meaning
// (shell/shown_item.h); each host maps that to what it has. The window, the terminal and the
// tests implement it.
class Host {
  public:
    virtual ~Host() = default;

    // Message boxes. `caption` empty means the application's title.
    virtual Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                              Buttons buttons) = 0;
    // Input box: the entered text, or nothing when cancelled.
    virtual std::optional<std::string>
    InputBox(const std::string& caption, const std::string& prompt, const std::string& initial) = 0;
    // Asks for a secret (a passphrase) without showing what is typed: the text, or nothing when
    // cancelled or when nobody can be asked (the default).
    virtual std::optional<std::string> AskSecret(const std::string& prompt) {
        (void)prompt;
        return std::nullopt;
    }
    // File dialogs: the chosen paths, empty when cancelled.
    virtual std::vector<std::string> OpenFileDialog(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) = 0;

    // What is shown, by its meaning.
    virtual void SetEnabled(Shown item, bool enabled) = 0;
    virtual void SetVisible(Shown item, bool visible) = 0;
    virtual void SetText(Shown item, const std::string& text) = 0;
    virtual void SetValue(Shown item, double value) = 0;
    virtual void AppendLine(Shown item, const std::string& line) = 0;
    virtual void SetLines(Shown item, const std::vector<std::string>& lines) = 0;
    virtual std::vector<std::string> Lines(Shown item) = 0;
    // Tree views: the shown contents (null: empty) and the selected node (TreeModel::kNone).
    virtual void SetTree(Shown item, std::shared_ptr<const TreeModel> tree) = 0;
    virtual std::shared_ptr<const TreeModel> Tree(Shown item) = 0;
    virtual int SelectedTreeNode(Shown item) = 0;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual void ShowPage(Shown page) = 0;

    virtual Cursor CurrentCursor() = 0;
    virtual void SetCursor(Cursor cursor) = 0;

    // Dispatch pending events; `rounds` counts how often the queue was found empty.
    virtual void PumpMessages(int rounds) = 0;
    virtual void PumpAllMessages() = 0;

    // End the program after the running handler returns.
    virtual void RequestExit() = 0;

    // Convenience forms.
    void ShowMessage(const std::string& text) {
        MessageBox(text, "", MessageKind::Plain, Buttons::Ok);
    }
    bool AskYesNo(const std::string& text, const std::string& caption = "Confirm") {
        return MessageBox(text, caption, MessageKind::Confirmation, Buttons::YesNo) == Answer::Yes;
    }
};

} // namespace reelkeep
