/*
 * Turns clicks, menu choices and edits on the restore and verify widgets into calls on the core's
 * Program. Commands that need the drive go through one local lambda, which wraps them in
 * RunHoldingDrive and ties the same handler to a button, a menu action or both. Edits of the
 * comparison path and the restore list are carried into program.state as they happen. Widgets are
 * looked up by the object names of the shown-widgets table.
 */
#include "gui/restore_controls.h"

#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"
#include "media_catalog/as_of_restore.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/verify_run.h"
#include "tape/drive_guard.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <optional>

namespace reelkeep::gui {

void ConnectRestoreControls(MainWindow& window) {
    // The handlers keep this reference and `window` after the function returns, so both must
    // outlive the connections.
    Program& program = window.program();
    // Every run holds the drive, so a second command chosen meanwhile is refused.
    auto both = [&window, &program](std::optional<Shown> button, const char* action,
                                    const char* holder, std::function<void()> run) {
        // `run` is copied into the handler because the arguments are gone when the click comes;
        // `holder` stays a bare pointer, which works because the callers pass string literals.
        auto handler = [&program, holder, run] { RunHoldingDrive(program, holder, run); };
        // An empty `button` or a null `action` leaves that control out: the sequential load is
        // reached from the menu alone, the as-of restore and the verify from their buttons alone.
        if (button) window.ConnectButton(ObjectName(*button), handler);
        if (action != nullptr) window.ConnectAction(action, handler);
    };
    both(Shown::LoadCatalogButton, "actionLoadCatalogFast", "Load Catalog",
         [&program] { LoadCatalogThroughEndMarker(program); });
    both(std::nullopt, "actionLoadCatalogSequentiell", "Load Catalog sequentiell",
         [&program] { LoadCatalogRecordByRecord(program); });
    both(Shown::RestoreToButton, "actionRestoreTo", "Restore to",
         [&program] { PickRestoreDirectory(program); });
    both(Shown::StartRestoreButton, "actionStartRestore", "Start Restore",
         [&program] { RestoreSelection(program); });
    // "As of": the tree of a date from the media catalog, and a restore of that moment.
    auto asOfDate = [&window] {
        // Read at the moment of use, so each command takes the date then in the field; a missing
        // field counts as an empty date.
        auto* edit = window.control<QLineEdit>(ObjectName(Shown::AsOfDate));
        return edit ? edit->text().toStdString() : std::string();
    };
    window.ConnectButton(ObjectName(Shown::ShowAsOfButton),
                         [&program, asOfDate] { ShowTreeAsOf(program, asOfDate()); });
    both(Shown::RestoreAsOfButton, nullptr, "Start Restore",
         [&program, asOfDate] { RestoreListAsOf(program, asOfDate()); });
    both(Shown::StartVerifyButton, nullptr, "Start Verify Tape Data",
         [&program] { RunVerifyOfSet(program); });

    // "Compare with files restored to:" and its directory picker.
    if (auto* against = window.control<QLineEdit>(ObjectName(Shown::VerifyAgainst))) {
        QObject::connect(
            against, &QLineEdit::textChanged, &window, [&window, &program](const QString& text) {
                window.RunHandler([&] { SetVerifyAgainst(program.state, text.toStdString()); });
            });
        window.ConnectButton(ObjectName(Shown::VerifyAgainstPick), [&window, against] {
            QFileDialog picker(&window, "Compare with files restored to:", against->text());
            picker.setObjectName("VerifyAgainstPicker");
            picker.setFileMode(QFileDialog::Directory);
            // Qt's own dialog is chosen before GiveFileColumnsRoom runs, since that function looks
            // for the list only this dialog has.
            picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            GiveFileColumnsRoom(picker);
            // setText fires textChanged, so the connection above stores the picked path;
            // cancelling leaves field and state as they were.
            if (picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty())
                against->setText(picker.selectedFiles().front());
        });
    }

    // What the user types into the restore list is what a restore takes.
    if (auto* list = window.control<QPlainTextEdit>(ObjectName(Shown::RestoreList)))
        QObject::connect(list, &QPlainTextEdit::textChanged, &window, [&window, &program] {
            program.state.RestoreList = window.host().Lines(Shown::RestoreList);
        });
    if (auto* tree = window.control<QTreeWidget>(ObjectName(Shown::RestoreTree)))
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, &window, [&window, &program] {
            window.RunHandler([&program] { ChooseTreeEntry(program.host, program.state); });
        });
}

} // namespace reelkeep::gui
