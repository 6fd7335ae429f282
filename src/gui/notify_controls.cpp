#include "gui/notify_controls.h"

#include "gui/background_call.h"
#include "gui/help_dialogs.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "gui/update_dialog.h"
#include "notify/protocol_mail.h"
#include "notify/version_check.h"
#include "packing/soft_compression.h"

#include <QAction>
#include <QPushButton>
#include <QTextEdit>

#include <memory>

namespace reelkeep::gui {
namespace {

void Show(QDialog* dialog) {
    dialog->show();
    dialog->raise();
}

const std::string kCancelledText = "Cancelled.";

// "Send": the SMTP exchange runs on the call's thread; the lines and the box come as before.
void SendInBackground(MainWindow& window, BackgroundCall& call) {
    if (call.Running()) return; // one at a time
    Program& program = window.program();
    auto mail =
        std::make_shared<const OutgoingMail>(PrepareProtocolMail(program.state, program.job));
    auto failure = std::make_shared<std::string>();
    call.Start(
        [mail, failure](const std::atomic<bool>& cancel) {
            *failure = SendOutgoingMail(*mail, &cancel);
        },
        [&window, &program, failure](bool cancelled) {
            // A mail that went out before the cancel reached it is reported as sent.
            if (cancelled && !failure->empty()) {
                program.host.SetText(Shown::StatusLine, kCancelledText);
                return;
            }
            window.RunHandler([&] { ReportMailFromPage(program, *failure); });
        },
        window.control<QPushButton>(ObjectName(Shown::SendMailButton)));
}

// "Check for newer Versions": the fetch runs on the call's thread; what it found is told as
// before, nothing after a cancel.
void CheckInBackground(MainWindow& window, BackgroundCall& call, QDialog* update) {
    if (call.Running()) return; // one at a time
    Program& program = window.program();
    program.host.SetLines(Shown::UpdateNotes, {});
    const std::string server = UpdateServerAddress();
    const HttpProxy proxy = JobHttpProxy(program.job);
    auto fetch = std::make_shared<VersionFetch>();
    call.Start(
        [server, proxy, fetch](const std::atomic<bool>& cancel) {
            *fetch = FetchVersionFile(server, proxy, {}, &cancel);
        },
        [&window, &program, fetch, update](bool cancelled) {
            if (cancelled) {
                program.host.SetText(Shown::StatusLine, kCancelledText);
                return;
            }
            window.RunHandler([&] {
                if (ShowVersionCheck(program.host, *fetch) == VersionVerdict::Different)
                    update->raise();
            });
        },
        window.control<QAction>("actionCheckForNewerVersions"));
}

} // namespace

void ConnectNotifyControls(MainWindow& window, const std::string& helpPath) {
    Program& program = window.program();
    auto* sending = new BackgroundCall(window, "MailProgress", "Sending mail ...");
    auto* checking =
        new BackgroundCall(window, "VersionCheckProgress", "Checking for a newer version ...");
    window.ConnectButton(ObjectName(Shown::SendMailButton),
                         [&window, sending] { SendInBackground(window, *sending); });
    window.ConnectButton(ObjectName(Shown::ClearMailButton),
                         [&program] { ClearMailFields(program); });

    // What the user types into the mail text is what the mail sends.
    if (auto* body = window.control<QTextEdit>(ObjectName(Shown::MailBody)))
        QObject::connect(body, &QTextEdit::textChanged, &window, [&window, &program] {
            program.state.MailBody = window.host().Lines(Shown::MailBody);
        });

    auto* help = new THelp_File(program, helpPath, &window);
    auto* about = new TAboutBox(&window);
    auto* update = new TReelkeep_Update(&window);
    for (QDialog* dialog :
         {static_cast<QDialog*>(help), static_cast<QDialog*>(about), static_cast<QDialog*>(update)})
        dialog->hide();
    window.ConnectAction("actionHelp", [help] { Show(help); });
    window.ConnectAction("actionAbout", [about] { Show(about); });
    window.ConnectAction("actionCheckForNewerVersions", [&window, checking, update] {
        CheckInBackground(window, *checking, update);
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
