#pragma once

namespace reelkeep::gui {

class MainWindow;

// Connects the items of the "&Tape" menu and creates the Tape Info window.
void ConnectTapeMenu(MainWindow& window);

} // namespace reelkeep::gui
