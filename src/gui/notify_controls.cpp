#include "gui/notify_controls.h"

#include "gui/help_dialogs.h"
#include "gui/main_window.h"
#include "gui/update_dialog.h"
#include "notify/protocol_mail.h"
#include "notify/version_check.h"
#include "packing/soft_compression.h"

namespace reelkeep::gui {
namespace {

void Show(QDialog* dialog) {
    dialog->show();
    dialog->raise();
}

} // namespace

void ConnectNotifyControls(THauptmenu& window, const std::string& helpPath) {
    Program& program = window.program();
    window.ConnectButton("BitBtn21", [&program] { SendMailFromPage(program); });
    window.ConnectButton("BitBtn20", [&program] { ClearMailFields(program); });

    auto* help = new THelp_File(program, helpPath, &window);
    auto* about = new TAboutBox(&window);
    auto* update = new TReelkeep_Update(&window);
    for (QDialog* dialog :
         {static_cast<QDialog*>(help), static_cast<QDialog*>(about), static_cast<QDialog*>(update)})
        dialog->hide();
    window.ConnectAction("actionHelp", [help] { Show(help); });
    window.ConnectAction("actionAbout", [about] { Show(about); });
    window.ConnectAction("actionCheckForNewerVersions", [&program, update] {
        if (CheckForNewerVersion(program) == VersionVerdict::Different) update->raise();
    });
    window.ConnectAction("actionDLLInfo", [&program] {
        // The libraries' versions, an empty line between them.
        std::string text;
        for (const std::string& line : DllInfoLines())
            text += (text.empty() ? "" : "\n") + line;
        program.host.MessageBox(text, "", MessageKind::Plain, Buttons::Ok);
    });
}

} // namespace reelkeep::gui
