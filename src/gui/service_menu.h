#pragma once

namespace reelkeep::gui {

class MainWindow;

// Connects the items of the "Service" menu: install and start, stop and delete the service.
void ConnectServiceMenu(MainWindow& window);

} // namespace reelkeep::gui
