#pragma once

// What every window test starts from: a fresh program directory, the window on it whose drive
// is the virtual drive "vtape/" in that directory, and answers to the boxes it shows.

#include "gui/main_window.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep::test {

// The main window on a program directory: a fresh one, or one a core fixture made.
class WindowFixture {
  public:
    WindowFixture() : own_(std::make_unique<TempDir>()), dir(*own_) {}
    explicit WindowFixture(const TempDir& programDir) : dir(programDir) {}

    // Opens the window (in place of one that is open) and shows it. While it is open only
    // `arguments` name a drive, not the environment; without "--tape" the drive is "vtape/"
    // in the directory.
    gui::MainWindow& Open(const std::vector<std::string>& arguments = {}) {
        Close();
        noNamedDrive_.emplace("REELKEEP_TAPE", std::nullopt);
        window = std::make_unique<gui::MainWindow>(dir.path(), arguments);
        if (!NamesTape(arguments)) window->program().state.TapeDevicePath = DrivePath();
        window->show();
        return *window;
    }
    void Close() {
        window.reset();
        noNamedDrive_.reset();
    }

    std::string DrivePath() const { return dir / "vtape/"; }

  private:
    static bool NamesTape(const std::vector<std::string>& arguments) {
        return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a == "--tape" || a.starts_with("--tape=");
        });
    }

    std::unique_ptr<TempDir> own_;
    std::optional<ScopedEnv> noNamedDrive_;

  public:
    const TempDir& dir;
    std::unique_ptr<gui::MainWindow> window;
};

// Answers the next modal message box with `button` once it is open and records its text
// (with its caption in front when `withCaption`).
inline void AnswerNextBox(QMessageBox::StandardButton button, QStringList* seen,
                          bool withCaption = false) {
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerNextBox(button, seen, withCaption);
            return;
        }
        seen->append(withCaption ? box->windowTitle() + ": " + box->text() : box->text());
        box->button(button)->click();
    });
}

} // namespace reelkeep::test
