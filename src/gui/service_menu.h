#pragma once

namespace reelkeep::gui {

class THauptmenu;

// Connects the items of the "Service" menu: install and start, stop and delete the service.
void ConnectServiceMenu(THauptmenu& window);

} // namespace reelkeep::gui
