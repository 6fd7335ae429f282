/*
 * Ties two menu actions to the core's service commands; the handlers keep a reference to the
 * window's Program, which must outlive them.
 */
#include "gui/service_menu.h"

#include "gui/main_window.h"
#include "service/service_commands.h"

namespace reelkeep::gui {

void ConnectServiceMenu(MainWindow& window) {
    Program& program = window.program();
    window.ConnectAction("actionInstallRKAsService",
                         [&program] { InstallAndStartService(program); });
    window.ConnectAction("actionDeleteRKService", [&program] { StopAndDeleteService(program); });
}

} // namespace reelkeep::gui
