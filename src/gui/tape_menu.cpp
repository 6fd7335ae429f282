/*
 * Ties the tape menu's actions to the tape commands and creates the one Tape Info window, which
 * the first read of the drive and its menu item share. A local lambda wraps each command in
 * RunHoldingDrive before attaching it. Most results are left to the commands themselves; the tape
 * check returns counts, which are turned into a message here.
 */
#include "gui/tape_menu.h"

#include "gui/main_window.h"
#include "gui/tape_info_dialog.h"
#include "media_catalog/catalog_scan.h"
#include "restore/tape_check.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_commands.h"
#include "tape/tape_description.h"

namespace reelkeep::gui {

void ConnectTapeMenu(MainWindow& window) {
    Program& program = window.program();
    // A child of the main window, deleted by Qt along with it, so the handlers can keep the bare
    // pointer.
    auto* info = new TTape_Info(&window);
    // Its creation reads the drive, as at every start, unless the drive named is none.
    if (program.state.NamedDriveProblem.empty())
        window.RunHandler([info, &program] {
            // Fills the labels without showing the window; showing it is left to the menu item.
            RunHoldingDrive(program, "Tape Info", [info, &program] { info->Refresh(program); });
        });

    // Every item holds the drive while it runs, so a second one chosen meanwhile is refused.
    auto item = [&window, &program](const char* action, const char* holder,
                                    std::function<void()> command) {
        // The command is copied into the handler, which runs long after this call; `holder` must
        // be a string that lasts, as the literals below do.
        window.ConnectAction(
            action, [&program, holder, command] { RunHoldingDrive(program, holder, command); });
    };
    item("actionTapeInfo", "Tape Info", [info, &program] {
        // Reading first lets the window open with current values; raise() brings it forward when
        // it is already open.
        info->Refresh(program);
        info->show();
        info->raise();
    });
    item("actionLoadTapeDescription", "Load Tape Description",
         [&program] { LoadTapeDescription(program); });
    item("actionEjectTape", "Eject Tape", [&program] { EjectTape(program, true); });
    item("actionLoadTape", "Load Tape", [&program] { LoadTapeCommand(program); });
    item("actionTapeTension", "Tape tension", [&program] { TensionTapeCommand(program); });
    item("actionRewindTape", "Rewind Tape", [&program] { RewindTape(program); });
    item("actionMoveToEndOfData", "Move to end of Data",
         [&program] { MoveToEndOfDataCommand(program); });
    item("actionMoveTapeToBlockNr", "Move Tape to Block Nr.",
         [&program] { MoveTapeToBlockCommand(program); });
    item("actionGetTapePosition", "Get Tape Position",
         [&program] { GetTapePositionCommand(program); });
    item("actionDeleteTape", "Delete Tape", [&program] { DeleteTapeCommand(program); });
    item("actionFormatTape", "Format Tape", [&program] { FormatTape(program); });
    item("actionInitTapeWith0", "Init Tape with 0", [&program] { ZeroFillTape(program); });
    item("actionSetTapeParameters", "Set Tape Parameters",
         [&program] { SetTapeBlockSize(program); });
    item("actionCheckTape", "Check Tape", [&program] {
        const CheckOutcome outcome = CheckTapeSet(program);
        // An incomplete check ends without a verdict here, since neither message about a sound set
        // would be borne out.
        if (outcome.incomplete) return;
        // Damage comes before missing checksums: 2 damaged and 5 unchecked files report just the
        // 2, while 0 and 5 report no damage and name the 5. The last message needs both counts at
        // zero.
        if (outcome.damaged > 0)
            program.host.MessageBox(std::to_string(outcome.damaged) +
                                        " files of the tape set are damaged or unreadable; the "
                                        "Protocoll page names them.",
                                    "Check Tape", MessageKind::Warning, Buttons::Ok);
        else if (outcome.unchecked > 0)
            program.host.ShowMessage("No damage found. " + std::to_string(outcome.unchecked) +
                                     " files carry no checksum (written before checksums were "
                                     "kept) and were checked for readability only.");
        else
            program.host.ShowMessage("Every file of the tape set reads back as it was saved.");
    });
    item("actionScanTapeSet", "Scan Tape Set", [&program] { ScanTapeSetCommand(program); });
    // "Set Filemarks" stays disabled.
}

} // namespace reelkeep::gui
