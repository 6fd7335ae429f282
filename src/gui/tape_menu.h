#pragma once

namespace reelkeep::gui {

class THauptmenu;

// Connects the items of the "&Tape" menu and creates the Tape Info window.
void ConnectTapeMenu(THauptmenu& window);

} // namespace reelkeep::gui
