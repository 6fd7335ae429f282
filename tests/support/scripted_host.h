#pragma once

#include "shell/control_board.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep::test {

// One message box the core showed.
struct ShownMessage {
    std::string text;
    std::string caption;
    MessageKind kind;
    Buttons buttons;
};

// A host for tests: records every box and answers from a script. A box with no scripted
// answer gets OK, Yes for Yes/No questions.
class ScriptedHost : public ControlBoard {
  public:
    using Responder = std::function<Answer(const ShownMessage&)>;

    Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                      Buttons buttons) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    std::vector<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;
    void PumpMessages(int rounds) override;

    // Answers, consumed in order.
    void QueueAnswer(Answer answer) { answers_.push_back(answer); }
    void QueueInput(std::optional<std::string> text) { inputs_.push_back(std::move(text)); }
    // Secrets (passphrases) asked for: answered from their own queue, nothing once it is empty.
    std::optional<std::string> AskSecret(const std::string& prompt) override {
        secretPrompts.push_back(prompt);
        if (secrets_.empty()) return std::nullopt;
        auto text = secrets_.front();
        secrets_.pop_front();
        return text;
    }
    void QueueSecret(std::optional<std::string> text) { secrets_.push_back(std::move(text)); }
    std::vector<std::string> secretPrompts;
    void QueueFiles(std::vector<std::string> files) { files_.push_back(std::move(files)); }
    // Called for every box before the queue; its answer wins when set.
    std::function<std::optional<Answer>(const ShownMessage&)> onMessage;
    // Called at every message pump (for example to press a cancel button mid-run).
    std::function<void()> onPump;

    const std::vector<ShownMessage>& Messages() const { return messages_; }
    std::vector<std::string> MessageTexts() const;
    std::vector<FileDialogRequest> dialogRequests;
    int pumpCalls = 0;

  private:
    std::vector<ShownMessage> messages_;
    std::deque<Answer> answers_;
    std::deque<std::optional<std::string>> inputs_;
    std::deque<std::optional<std::string>> secrets_;
    std::deque<std::vector<std::string>> files_;
};

} // namespace reelkeep::test
