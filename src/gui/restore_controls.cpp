#include "gui/restore_controls.h"

#include "gui/main_window.h"
#include "gui/widget_factory.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/verify_run.h"
#include "tape/drive_guard.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTreeWidget>

namespace reelkeep::gui {

void ConnectRestoreControls(THauptmenu& window) {
    Program& program = window.program();
    // Every run holds the drive, so a second command chosen meanwhile is refused.
    auto both = [&window, &program](const char* button, const char* action, const char* holder,
                                    std::function<void()> run) {
        auto handler = [&program, holder, run] { RunHoldingDrive(program, holder, run); };
        if (button != nullptr) window.ConnectButton(button, handler);
        if (action != nullptr) window.ConnectAction(action, handler);
    };
    both("BitBtn14", "actionLoadCatalogFast", "Load Catalog",
         [&program] { LoadCatalogThroughEndMarker(program); });
    both(nullptr, "actionLoadCatalogSequentiell", "Load Catalog sequentiell",
         [&program] { LoadCatalogRecordByRecord(program); });
    both("BitBtn12", "actionRestoreTo", "Restore to", [&program] { PickRestoreDirectory(program); });
    both("BitBtn13", "actionStartRestore", "Start Restore", [&program] { RestoreSelection(program); });
    both("Button3", nullptr, "Start Verify Tape Data", [&program] { RunVerifyOfSet(program); });

    // "Compare with files restored to:" and its directory picker.
    if (auto* against = window.control<QLineEdit>("VerifyAgainst")) {
        QObject::connect(
            against, &QLineEdit::textChanged, &window, [&window, &program](const QString& text) {
                window.RunHandler([&] { SetVerifyAgainst(program, text.toStdString()); });
            });
        window.ConnectButton("VerifyAgainstPick", [&window, against] {
            QFileDialog picker(&window, "Compare with files restored to:", against->text());
            picker.setObjectName("VerifyAgainstPicker");
            picker.setFileMode(QFileDialog::Directory);
            picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            GiveFileColumnsRoom(picker);
            if (picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty())
                against->setText(picker.selectedFiles().front());
        });
    }

    if (auto* tree = window.control<QTreeWidget>(QString::fromStdString(kRestoreTree)))
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, &window, [&window, &program] {
            window.RunHandler([&program] { ChooseTreeEntry(program); });
        });
}

} // namespace reelkeep::gui
