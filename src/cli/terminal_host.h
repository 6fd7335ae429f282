#pragma once

#include "shell/control_board.h"

#include <cstdio>
#include <string>

namespace reelkeep::cli {

// The host of the command line: message boxes and status texts go to the terminal, questions
// are asked there. Without a terminal (or with --yes) nobody answers: --yes says Yes/OK,
// otherwise a question that needs an operator gets No or Cancel, and says so.
class TerminalHost : public ControlBoard {
  public:
    TerminalHost(bool assumeYes, bool interactive, std::FILE* out = stdout,
                 std::FILE* err = stderr);

    Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                      Buttons buttons) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    std::vector<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
    void SetText(const std::string& control, const std::string& text) override;
    void SetCaption(const std::string& caption) override;
    void PumpMessages(int rounds) override;
    void PumpAllMessages() override { PumpMessages(1); }

    // Where Ctrl+C lands (the program's CancelFlag).
    void SetCancelFlag(bool* flag) { cancelFlag_ = flag; }
    bool ErrorShown() const { return errorShown_; }

    // Ctrl+C sets the cancel flag at the next message pump; a second one ends the process.
    static void InstallInterruptHandler();

  private:
    std::optional<std::string> ReadLine();
    // A Ctrl+C (or an answer that cancels) sets the cancel flag.
    void TakeCancel();

    bool assumeYes_;
    bool interactive_;
    std::FILE* out_;
    std::FILE* err_;
    bool* cancelFlag_ = nullptr;
    bool errorShown_ = false;
};

} // namespace reelkeep::cli
