#include "common/large_bytes.h"
#include "common/launcher.h"
#include "gui/end_requests.h"
#include "gui/main_window.h"
#include "service/keep_alive.h"
#include "shell/program_dir.h"
#include "shell/single_instance.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

int main(int argc, char** argv) {
    reelkeep::KeepFreedBuffersForReuse();
    QApplication app(argc, argv);
    // The guard comes before any window exists.
    reelkeep::SingleInstanceLock guard;
    if (!guard.TryAcquire(reelkeep::ExecutablePath())) {
        // A plain box: text and OK, no icon.
        QMessageBox box(QMessageBox::NoIcon, "Reelkeep", "Reelkeep is already running !!!!!",
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }
    QApplication::setApplicationName("Reelkeep");
    // Started by the keep-alive service: the window comes up minimised. The request is not
    // passed on to the commands this program starts.
    const char* minimised = std::getenv(reelkeep::kStartMinimisedVariable);
    const bool startMinimised = minimised != nullptr && std::string(minimised) == "1";
    ::unsetenv(reelkeep::kStartMinimisedVariable);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::unique_ptr<reelkeep::gui::MainWindow> window;
    try {
        window = std::make_unique<reelkeep::gui::MainWindow>(
            reelkeep::ResolveProgramDir(reelkeep::ExecutableDir()), arguments);
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Error", QString::fromStdString(e.what()));
        return 1;
    }
    // A signal or the end of the session cancels a run going; it writes its end first.
    reelkeep::gui::EndRequests endRequests(*window);
    if (startMinimised)
        window->showMinimized();
    else
        window->show();
    return app.exec();
}
