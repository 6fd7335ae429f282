#include "cli/terminal_host.h"

#include "common/end_signals.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace reelkeep::cli {
namespace {

// The signal that asked to cancel, not yet taken; 0 when none.
volatile std::sig_atomic_t gInterrupted = 0;

void OnCancelSignal(int signal) {
    gInterrupted = signal;
    // The run now ends in order; a second signal of any of them ends the program at once.
    DefaultEndSignals();
}

// An OK box that asks the operator to change tapes must wait for them at a terminal.
bool AsksForTape(const std::string& text) {
    return text.find("insert") != std::string::npos;
}

// Messages that send the user to a control of the window, and the command that does it here.
struct CommandHint {
    const char* text;
    const char* command;
};
constexpr CommandHint kCommandHints[] = {
    {"on the \"Backup\" page", "reelkeep job add JOBFILE PATH..."},
    {"<Load Catalog sequentiell>", "reelkeep catalog --sequential"},
    {"Clear \"Append\"", "reelkeep job set JOBFILE Append 0"},
    {"untick \"Append\"", "reelkeep job set JOBFILE Append 0"},
    {"Please format Tape.", "reelkeep tape format"},
    {"Tape > Format Tape", "reelkeep tape format"},
    {"is ticked on the Email page", "reelkeep job set JOBFILE 'Allow plain login' 1"},
};

} // namespace

std::string TerminalHost::WithCommandHint(const std::string& text) {
    for (const auto& hint : kCommandHints) {
        if (text.find(hint.text) == std::string::npos) continue;
        std::string command = hint.command;
        const std::string job = jobFile_ ? jobFile_() : std::string();
        if (const auto at = command.find("JOBFILE"); at != std::string::npos && !job.empty())
            command.replace(at, 7, "'" + job + "'");
        // Said once a run: the protocol line and the box that repeats it name it once.
        if (!hintsGiven_.insert(command).second) return text;
        return text + "\nOn the command line: " + command;
    }
    return text;
}

namespace {

// Counters of the run pages: megabytes done, files, rate.
struct Counter {
    Shown item;
    const char* format;
};
constexpr Counter kCounters[] = {
    {Shown::SourceMegabytes, "%.0f MB"},      {Shown::RestoredMegabytes, "%.0f MB"},
    {Shown::VerifiedMegabytes, "%.0f MB"},    {Shown::BackupFiles, "%.0f files"},
    {Shown::RestoredFiles, "%.0f files"},     {Shown::VerifiedFiles, "%.0f files"},
    {Shown::MegabytesPerSecond, "%.2f MB/s"},
};

// Lines the program state holds (and the terminal does not show as a list of its own).
bool HeldByState(Shown item) {
    return item == Shown::MailBody || item == Shown::RestoreList;
}

int TerminalWidth(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

// What the "Restoredialog" takes at the terminal.
constexpr const char* kRestorePrompt =
    "Enter or y = restore to this path, a new path (holding a /) = restore there, a = yes to "
    "all, n = skip this file, N = no to all, q = cancel the restore";

// A protocol line about one file that went as it should: the file's path (the long protocol),
// an excluded file. --quiet leaves them out.
bool IsFileLine(const std::string& line) {
    return line.starts_with("/") || line.starts_with("Excluded: ") ||
           line.starts_with("Restored: ");
}

Answer Refusal(Buttons buttons) {
    return buttons == Buttons::OkCancel || buttons == Buttons::YesNoCancel ? Answer::Cancel
                                                                           : Answer::No;
}

} // namespace

TerminalHost::TerminalHost(bool assumeYes, bool interactive, std::FILE* out, std::FILE* err,
                           bool progressLine)
    : assumeYes_(assumeYes), interactive_(interactive), out_(out), err_(err),
      progressLine_(progressLine), talk_(out) {}

TerminalHost::~TerminalHost() {
    // The last status stays on the terminal as a line of its own, also one not yet drawn.
    if (progressShown_ || progressBehind_) {
        std::fprintf(out_, "\r\033[K%s\n", ProgressText().c_str());
        std::fflush(out_);
    }
}

void TerminalHost::EndProgress() {
    if (!progressShown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    progressShown_ = false;
}

void TerminalHost::PrintLine(std::FILE* stream, const std::string& line) {
    const bool statusShown = progressShown_;
    EndProgress();
    // Lines on the other stream keep their place among the lines already printed, also when
    // both go to one pipe: the other stream is emptied first and each line goes out whole.
    std::fflush(stream == out_ ? err_ : out_);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
    // The status the line took the place of comes back below it: at the next pump, or as a
    // line of its own at the end.
    if (statusShown) progressBehind_ = true;
}

void TerminalHost::Say(const char* format, ...) {
    if (talk_ != out_) std::fflush(out_);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(talk_, format, arguments);
    va_end(arguments);
    std::fflush(talk_);
}

std::string TerminalHost::ProgressText() const {
    std::string text;
    auto add = [&](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += "  ";
        text += part;
    };
    for (const auto& counter : kCounters) {
        const double value = Value(counter.item);
        if (value <= 0 || !std::isfinite(value)) continue;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, counter.format, value);
        add(buffer);
    }
    if (tapePosition_) add(tapePosition_());
    add(Text(Shown::StatusLine));
    const std::size_t width = static_cast<std::size_t>(TerminalWidth(out_)) - 1;
    if (text.size() > width) text = text.substr(0, width);
    return text;
}

void TerminalHost::ShowProgress(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    progressBehind_ = false;
    std::fprintf(out_, "\r\033[K%s", ProgressText().c_str());
    std::fflush(out_);
    progressShown_ = true;
}

void TerminalHost::InstallCancelHandlers() {
    CatchEndSignals(OnCancelSignal);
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
        if (collectStatus_) {
            // A tape command's error is its answer, said when it ends.
            heldErrors_.push_back(std::string(caption.empty() ? "Error" : caption) + ": " + text);
            return Answer::Ok;
        }
        // A run that meets the same failure again says it once.
        if (!errorsPrinted_.insert(text).second) return Answer::Ok;
        // Already printed as a protocol line, with the command that helps.
        if (std::find(recentEchoed_.begin(), recentEchoed_.end(), text) != recentEchoed_.end())
            return Answer::Ok;
        PrintLine(err_,
                  std::string(caption.empty() ? "Error" : caption) + ": " + WithCommandHint(text));
        return Answer::Ok;
    }
    EndProgress();
    if (buttons == Buttons::Ok && collectStatus_ && !AsksForTape(text)) {
        // A tape command's box is its answer, unless it only says "OK" after its status.
        if (text != "OK") lastStatus_ = text;
        return Answer::Ok;
    }
    if (buttons == Buttons::Ok) {
        // A message that repeats a line of the run just printed (a run's closing box over its
        // summary) is said once.
        if (!AsksForTape(text) &&
            std::find(recentEchoed_.begin(), recentEchoed_.end(), text) != recentEchoed_.end())
            return Answer::Ok;
        Say("%s\n", WithCommandHint(text).c_str());
        if (AsksForTape(text) && interactive_ && !assumeYes_) {
            Say("Press Enter to continue (Ctrl+C cancels)... ");
            // Ctrl+C or the end of the input is no OK: the run is cancelled, and nothing asks
            // again without an answer.
            if (!ReadLine() || gInterrupted) {
                TakeCancel();
                return Answer::Cancel;
            }
        }
        return Answer::Ok;
    }
    const bool defaultNo = buttons == Buttons::YesNoDefaultNo;
    const bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel || defaultNo;
    if (assumeYes_) {
        Say("%s [%s]\n", text.c_str(), yesNo ? "yes" : "ok");
        return yesNo ? Answer::Yes : Answer::Ok;
    }
    if (!interactive_) {
        std::fprintf(err_, "%s\nNo operator to answer this question (use --yes): %s.\n",
                     text.c_str(), yesNo ? "No" : "Cancel");
        return Refusal(buttons);
    }
    for (;;) {
        Say("%s [%s] ", text.c_str(), defaultNo ? "y/N" : yesNo ? "y/n" : "ok/cancel");
        auto line = ReadLine();
        if (gInterrupted) TakeCancel();
        if (!line) return Refusal(buttons);
        if (defaultNo && line->empty()) return Answer::No;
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
    Say("%s - %s [%s]: ", caption.c_str(), prompt.c_str(), initial.c_str());
    auto line = ReadLine();
    if (gInterrupted) {
        TakeCancel();
        return std::nullopt;
    }
    if (line && line->empty()) return initial;
    return line;
}

std::optional<std::string> TerminalHost::AskSecret(const std::string& prompt) {
    if (!interactive_) {
        std::fprintf(err_, "No operator to give the passphrase (\"%s\").\n", prompt.c_str());
        return std::nullopt;
    }
    EndProgress();
    termios before{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    Say("%s ", prompt.c_str());
    auto line = ReadLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        Say("\n");
    }
    if (gInterrupted) {
        TakeCancel();
        return std::nullopt;
    }
    return line;
}

RestoreQuestions::Confirmation TerminalHost::ConfirmRestoreTarget(const std::string& target) {
    EndProgress();
    const std::string shown = EscapeControls(target);
    if (assumeYes_) {
        Say("Restore to: %s [yes to all]\n", shown.c_str());
        return {target, true};
    }
    if (!interactive_) {
        std::fflush(out_);
        std::fprintf(err_, "Restoredialog: no operator to answer \"Restore to: %s\".\n",
                     shown.c_str());
        return {std::nullopt, true};
    }
    Say("Restore to: %s\n", shown.c_str());
    for (;;) {
        Say("%s\n> ", kRestorePrompt);
        auto line = ReadLine();
        if (gInterrupted || !line) {
            // Ctrl+C or the end of the input: no file more is restored.
            TakeCancel();
            return {std::nullopt, true};
        }
        if (line->empty() || *line == "y") return {target, false};
        if (line->find('/') != std::string::npos) return {*line, false};
        if (*line == "a") return {target, true};
        if (*line == "n") return {std::nullopt, false};
        if (*line == "N") return {std::nullopt, true};
        if (*line == "q") {
            TakeCancel();
            return {std::nullopt, true};
        }
    }
}

void TerminalHost::SetText(Shown item, const std::string& text) {
    ControlBoard::SetText(item, text);
    if (item != Shown::StatusLine || text.empty()) return;
    if (collectStatus_) {
        lastStatus_ = text;
        return;
    }
    // A status that sends the user to the window ("Please format Tape.") stays as a line with
    // its command, also under --quiet.
    if (const std::string hinted = WithCommandHint(EscapeControls(text));
        hinted != EscapeControls(text)) {
        PrintLine(talk_, hinted);
        return;
    }
    if (quiet_) return;
    if (progressLine_) {
        // A run sets the status for every file: the line is drawn at most every 100 ms, and
        // a status not yet drawn is drawn by the next pump once that time has passed.
        progressBehind_ = true;
        ShowProgress(!progressShown_);
    } else if (!quietStatus_)
        PrintLine(talk_, EscapeControls(text));
}

void TerminalHost::PrintAnswer(bool succeeded) {
    collectStatus_ = false;
    // A failed command answers with its error; the status before it would contradict it. A
    // command whose error box is its normal end (the zero fill at the end of the tape) answers
    // with its last status.
    if (!succeeded && !heldErrors_.empty()) {
        for (const auto& error : heldErrors_)
            PrintLine(err_, WithCommandHint(error));
    } else if (!lastStatus_.empty()) {
        PrintLine(talk_, WithCommandHint(EscapeControls(lastStatus_)));
    }
    heldErrors_.clear();
    lastStatus_.clear();
}

void TerminalHost::SetValue(Shown item, double value) {
    ControlBoard::SetValue(item, value);
    if (progressLine_ && progressShown_) ShowProgress(false);
}

void TerminalHost::AppendLine(Shown item, const std::string& line) {
    if (!HeldByState(item) && (item != echoed_ || keepEchoed_))
        ControlBoard::AppendLine(item, line);
    if (item != echoed_) return;
    if (quiet_ && IsFileLine(line)) return;
    const std::string text = EscapeControls(line);
    PrintLine(talk_, WithCommandHint(text));
    recentEchoed_.push_back(text);
    if (recentEchoed_.size() > 256) recentEchoed_.pop_front();
}

void TerminalHost::SetLines(Shown item, const std::vector<std::string>& lines) {
    if (!HeldByState(item)) ControlBoard::SetLines(item, lines);
}

void TerminalHost::PumpMessages(int) {
    if (gInterrupted && cancelFlag_ != nullptr) TakeCancel();
    if (progressBehind_) ShowProgress(false);
}

void TerminalHost::TakeCancel() {
    std::fflush(out_);
    const int signal = gInterrupted;
    gInterrupted = 0;
    if (cancelFlag_ != nullptr) *cancelFlag_ = true;
    if (signal == 0) {
        std::fprintf(err_, "\nCancelled.\n");
        return;
    }
    cancelledBySignal_ = true;
    const std::string cause = signal == SIGINT ? "Ctrl+C (SIGINT)" : EndSignalName(signal);
    std::fprintf(err_,
                 "\nCancelled by %s: the run ends in order; a second signal ends the program at "
                 "once.\n",
                 cause.c_str());
}

} // namespace reelkeep::cli
