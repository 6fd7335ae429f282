/*
 * Answers the program's dialogs without a user and keeps what was asked. Message boxes, inputs and
 * file dialogs draw on separate queues, each used front to back, so a test queues its answers
 * before it runs the code that asks.
 */
#include "scripted_host.h"

namespace reelkeep::test {

Answer ScriptedHost::MessageBox(const std::string& text, const std::string& caption,
                                MessageKind kind, Buttons buttons) {
    ShownMessage shown{text, caption, kind, buttons};
    messages_.push_back(shown);
    if (onMessage) {
        // An answer from the callback leaves the queue untouched, so queued answers wait for the
        // boxes the callback declines.
        if (auto answer = onMessage(shown)) return *answer;
    }
    if (!answers_.empty()) {
        Answer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel ||
            buttons == Buttons::YesNoDefaultNo)
               ? Answer::Yes
               : Answer::Ok;
}

std::optional<std::string> ScriptedHost::InputBox(const std::string&, const std::string&,
                                                  const std::string&) {
    if (inputs_.empty()) return std::nullopt;
    auto text = inputs_.front();
    inputs_.pop_front();
    return text;
}

std::vector<std::string> ScriptedHost::OpenFileDialog(const FileDialogRequest& request) {
    dialogRequests.push_back(request);
    // An empty queue acts like a cancelled dialog.
    if (files_.empty()) return {};
    auto files = files_.front();
    files_.pop_front();
    return files;
}

std::optional<std::string> ScriptedHost::SaveFileDialog(const FileDialogRequest& request) {
    // Saving shares the queue and the request record with opening, and takes just the first name
    // of the queued entry.
    auto files = OpenFileDialog(request);
    if (files.empty()) return std::nullopt;
    return files.front();
}

void ScriptedHost::PumpMessages(int) {
    ++pumpCalls;
    if (onPump) onPump();
}

std::vector<std::string> ScriptedHost::MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_)
        texts.push_back(m.text);
    return texts;
}

} // namespace reelkeep::test
