#pragma once

namespace reelkeep::gui {

class THauptmenu;

// Connects the Restore and Verify pages and the "&Restore" menu: catalog loading, the tree's
// double click, "Restore to:", the restore run and the verify run.
void ConnectRestoreControls(THauptmenu& window);

} // namespace reelkeep::gui
