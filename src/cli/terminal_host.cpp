#include "cli/terminal_host.h"

#include "common/text.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace reelkeep::cli {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
    gInterrupted = 1;
}

// An OK box that asks the operator to change tapes must wait for them at a terminal.
bool AsksForTape(const std::string& text) {
    return text.find("insert") != std::string::npos;
}

Answer Refusal(Buttons buttons) {
    return buttons == Buttons::OkCancel || buttons == Buttons::YesNoCancel ? Answer::Cancel
                                                                           : Answer::No;
}

} // namespace

TerminalHost::TerminalHost(bool assumeYes, bool interactive, std::FILE* out, std::FILE* err)
    : assumeYes_(assumeYes), interactive_(interactive), out_(out), err_(err) {}

void TerminalHost::InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

std::optional<std::string> TerminalHost::ReadLine() {
    // Waits in short steps: a Ctrl+C that came just before the wait still ends it.
    while (!gInterrupted && std::cin.rdbuf()->in_avail() <= 0) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    if (gInterrupted) return std::nullopt;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

Answer TerminalHost::MessageBox(const std::string& message, const std::string& caption,
                                MessageKind kind, Buttons buttons) {
    const std::string text = EscapeControls(message);
    if (kind == MessageKind::Error) {
        errorShown_ = true;
        std::fprintf(err_, "%s: %s\n", caption.empty() ? "Error" : caption.c_str(), text.c_str());
        return Answer::Ok;
    }
    if (buttons == Buttons::Ok) {
        std::fprintf(out_, "%s\n", text.c_str());
        if (AsksForTape(text) && interactive_ && !assumeYes_) {
            std::fprintf(out_, "Press Enter to continue (Ctrl+C cancels)... ");
            std::fflush(out_);
            // Ctrl+C or the end of the input is no OK: the run is cancelled, and nothing asks
            // again without an answer.
            if (!ReadLine() || gInterrupted) {
                TakeCancel();
                return Answer::Cancel;
            }
        }
        return Answer::Ok;
    }
    const bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
    if (assumeYes_) {
        std::fprintf(out_, "%s [%s]\n", text.c_str(), yesNo ? "yes" : "ok");
        return yesNo ? Answer::Yes : Answer::Ok;
    }
    if (!interactive_) {
        std::fprintf(err_, "%s\nNo operator to answer this question (use --yes): %s.\n",
                     text.c_str(), yesNo ? "No" : "Cancel");
        return Refusal(buttons);
    }
    for (;;) {
        std::fprintf(out_, "%s [%s] ", text.c_str(), yesNo ? "y/n" : "ok/cancel");
        std::fflush(out_);
        auto line = ReadLine();
        if (gInterrupted) TakeCancel();
        if (!line) return Refusal(buttons);
        if (*line == "y" || *line == "yes") return yesNo ? Answer::Yes : Answer::Ok;
        if (*line == "ok" && !yesNo) return Answer::Ok;
        if (*line == "n" || *line == "no") return yesNo ? Answer::No : Answer::Cancel;
        if (*line == "cancel" || *line == "c") return Answer::Cancel;
    }
}

std::optional<std::string> TerminalHost::InputBox(const std::string& caption,
                                                  const std::string& prompt,
                                                  const std::string& initial) {
    if (!interactive_) {
        std::fprintf(err_, "%s: no operator to answer \"%s\".\n", caption.c_str(), prompt.c_str());
        return std::nullopt;
    }
    std::fprintf(out_, "%s - %s [%s]: ", caption.c_str(), prompt.c_str(), initial.c_str());
    std::fflush(out_);
    auto line = ReadLine();
    if (gInterrupted) {
        TakeCancel();
        return std::nullopt;
    }
    if (line && line->empty()) return initial;
    return line;
}

void TerminalHost::SetText(const std::string& control, const std::string& text) {
    ControlBoard::SetText(control, text);
    if (control == "StatusLine" && !text.empty()) {
        std::fprintf(out_, "%s\n", EscapeControls(text).c_str());
        std::fflush(out_);
    }
}

void TerminalHost::SetCaption(const std::string& caption) {
    if (caption != Caption()) std::fprintf(out_, "%s\n", EscapeControls(caption).c_str());
    ControlBoard::SetCaption(caption);
}

void TerminalHost::PumpMessages(int) {
    if (gInterrupted && cancelFlag_ != nullptr) TakeCancel();
}

void TerminalHost::TakeCancel() {
    gInterrupted = 0;
    if (cancelFlag_ != nullptr) *cancelFlag_ = true;
    std::fprintf(err_, "\nCancelled.\n");
}

} // namespace reelkeep::cli
