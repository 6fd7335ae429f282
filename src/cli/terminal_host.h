#pragma once

#include "restore/restore_question.h"
#include "shell/control_board.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace reelkeep::cli {

// The host of the command line: message boxes and status texts go to the terminal, questions
// are asked there. Without a terminal (or with --yes) nobody answers: --yes says Yes/OK,
// otherwise a question that needs an operator gets No or Cancel, and says so.
// On a terminal the status and the run's counters make one progress line, rewritten in
// place; elsewhere (cron, a pipe) each status is a plain line.
class TerminalHost : public ControlBoard, public RestoreQuestions {
  public:
    TerminalHost(bool assumeYes, bool interactive, std::FILE* out = stdout, std::FILE* err = stderr,
                 bool progressLine = false);
    ~TerminalHost() override;

    Answer MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                      Buttons buttons) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    // Read from the terminal with its echo off: the passphrase is not shown as it is typed.
    std::optional<std::string> AskSecret(const std::string& prompt) override;
    std::vector<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
    void SetText(Shown item, const std::string& text) override;
    void SetValue(Shown item, double value) override;
    // The mail body and the restore list are not kept here: the program state holds them.
    void AppendLine(Shown item, const std::string& line) override;
    void SetLines(Shown item, const std::vector<std::string>& lines) override;
    void PumpMessages(int rounds) override;
    void PumpAllMessages() override { PumpMessages(1); }
    // The "Restoredialog" of "Restore with asking": the target, then a line saying what to
    // type. --yes restores every file to its offered target.
    Confirmation ConfirmRestoreTarget(const std::string& target) override;
    bool AssumesYes() const { return assumeYes_; }

    // Where Ctrl+C, SIGTERM and SIGHUP land (the program's CancelFlag).
    void SetCancelFlag(bool* flag) { cancelFlag_ = flag; }
    // Where the tape stands ("tape 2 block 417"), for the progress line of reading runs.
    void SetTapePosition(std::function<std::string()> position) {
        tapePosition_ = std::move(position);
    }
    // The job file the run uses, named in the commands that messages about the job point to.
    void SetJobFile(std::function<std::string()> jobFile) { jobFile_ = std::move(jobFile); }
    // The lines added to this item are printed as they are added (the run's protocol). With
    // `statusLines` false, the status shows only on a terminal's progress line: a reading run
    // passes over names that a plain line would list as if they were restored. With
    // `dataOutput`, standard output is the command's data (a listing): the lines, and every
    // message, question and tape prompt, go to standard error, so the data can go to a file
    // alone. Without `keep`, printed lines are not kept (only the last few, to recognise an
    // error box that repeats one), so a run over a million files does not hold a million lines.
    void EchoLines(Shown item, bool statusLines = true, bool dataOutput = false, bool keep = true) {
        echoed_ = item;
        quietStatus_ = !statusLines;
        talk_ = dataOutput ? err_ : out_;
        keepEchoed_ = keep;
    }
    // --quiet: no status lines and no protocol line per file; errors, warnings, questions and
    // the summary still show.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // A tape command answers in one line: its status texts and errors are kept, not printed,
    // and PrintAnswer prints its errors when it failed, else its last status.
    void CollectStatus() { collectStatus_ = true; }
    void PrintAnswer(bool succeeded);
    bool ErrorShown() const { return errorShown_; }
    // A signal (Ctrl+C, SIGTERM, SIGHUP) cancelled the run.
    bool CancelledBySignal() const { return cancelledBySignal_; }
    // Takes the progress line off the terminal.
    void EndProgress();

    // Ctrl+C, SIGTERM and SIGHUP set the cancel flag at the next message pump, as the Cancel
    // button of the window does; a second one of them ends the process at once.
    static void InstallCancelHandlers();

  private:
    std::optional<std::string> ReadLine();
    // A Ctrl+C (or an answer that cancels) sets the cancel flag.
    void TakeCancel();
    // Prints a line of its own, after taking the progress line away.
    void PrintLine(std::FILE* stream, const std::string& line);
    // Prints a question or message without a line end of its own, in its place among the
    // lines already printed.
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ShowProgress(bool force);
    // A message that points at a control of the window, followed by the command that does it.
    std::string WithCommandHint(const std::string& text);
    std::string ProgressText() const;

    bool assumeYes_;
    bool interactive_;
    std::FILE* out_;
    std::FILE* err_;
    bool progressLine_;
    bool progressShown_ = false;
    bool progressBehind_ = false; // the status changed since the line was drawn
    std::chrono::steady_clock::time_point lastProgress_{};
    std::function<std::string()> tapePosition_;
    std::function<std::string()> jobFile_;
    std::optional<Shown> echoed_;
    bool keepEchoed_ = true;
    // The last lines of the echoed item.
    std::deque<std::string> recentEchoed_;
    bool quietStatus_ = false;
    bool quiet_ = false;
    bool collectStatus_ = false;
    std::string lastStatus_;
    std::vector<std::string> heldErrors_;
    // Where messages and questions go: standard output, or standard error for a data command.
    std::FILE* talk_;
    bool* cancelFlag_ = nullptr;
    bool errorShown_ = false;
    bool cancelledBySignal_ = false;
    std::set<std::string> errorsPrinted_;
    std::set<std::string> hintsGiven_;
};

} // namespace reelkeep::cli
