#pragma once

namespace reelkeep::gui {

class MainWindow;

// Connects the job's buttons, menu items and option controls to the core: the job Load and
// Save commands, the list commands with the directory picker, the weekday dialog, and every
// option control's change to its auto-save.
void ConnectJobControls(MainWindow& window);

} // namespace reelkeep::gui
