#pragma once

namespace reelkeep::gui {

class MainWindow;

// Connects "Start Backup" (page button and menu item) and the minute tick Timer1 to the
// backup run and the scheduler.
void ConnectBackupControls(MainWindow& window);

} // namespace reelkeep::gui
