#pragma once

namespace reelkeep::gui {

class MainWindow;

// Connects the Restore and Verify pages and the "&Restore" menu: catalog loading, the tree's
// double click, "Restore to:", the restore run and the verify run.
void ConnectRestoreControls(MainWindow& window);

} // namespace reelkeep::gui
