#pragma once

namespace reelkeep::gui {

class THauptmenu;

// Connects "Start Backup" (page button and menu item) and the minute tick Timer1 to the
// backup run and the scheduler. "Send Protocoll Email  after Backup" stays disabled: the run
// cannot send its protocol yet.
void ConnectBackupControls(THauptmenu& window);

} // namespace reelkeep::gui
