#pragma once

#include <string>

namespace reelkeep::gui {

class MainWindow;

// The "Email" page's "Clear" and "Send", and the "&Help" menu: help, library versions, the
// version check with its "Reelkeep Live Update" dialog, and About. The dialogs are made hidden
// here; the help window reads `helpPath` now, once.
void ConnectNotifyControls(MainWindow& window, const std::string& helpPath);

} // namespace reelkeep::gui
