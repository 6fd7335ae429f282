#pragma once

#include "shell/shown_item.h"

#include <array>

#include <QString>

namespace reelkeep::gui {

// One row of the table that maps what the core shows to the window's widgets.
struct ShownWidget {
    Shown item;
    const char* objectName; // the widget's object name, found under the main window
    const char* originalId; // the control id of the first window, kept for tracing
};

// Every item, in the order of the enum.
const std::array<ShownWidget, kShownCount>& ShownWidgets();

// The object name of the widget that shows `item`.
QString ObjectName(Shown item);

} // namespace reelkeep::gui
