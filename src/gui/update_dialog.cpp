/*
 * Builds a notice about a newer version and opens web addresses on request. The constructor sets
 * the fixed texts and the program's own version, but leaves the offered version and the notes
 * empty under their names from the shown-widgets table, through which they can be found and
 * filled. The start button's signal and the event filter on the address label both end in Open.
 */
#include "gui/update_dialog.h"

#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"
#include "notify/version_check.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace reelkeep::gui {
namespace {

// A name without a dot gets the dialog's prefix, so "Label1" becomes "Reelkeep_Update.Label1";
// names from ObjectName, such as "Reelkeep_Update.OwnVersion", already have it and pass unchanged.
QLabel* Label(const QString& name, const QString& text) {
    QLabel* label = MakeLabel(name.contains('.') ? name : "Reelkeep_Update." + name, text);
    label->setTextFormat(Qt::PlainText); // the server's text is shown, never interpreted
    return label;
}

void Open(const std::string& address) {
    // A browser that does not start is not reported.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

} // namespace

TReelkeep_Update::TReelkeep_Update(QWidget* parent) : QDialog(parent) {
    setObjectName(ObjectName(Shown::UpdateDialog));
    setWindowTitle("Reelkeep Live Update");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    QLabel* headline = Label("Label1", "A newer Version of Reelkeep is available !");
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline);

    auto* versions = new QGridLayout;
    versions->addWidget(Label("Label2", "Your Version is:"), 0, 0);
    versions->addWidget(
        Label(ObjectName(Shown::UpdateOwnVersion), QString::fromStdString(ProgramVersion())), 0, 1);
    versions->addWidget(Label("Label5", "The newer Version is:"), 1, 0, Qt::AlignTop);
    versions->addWidget(Label(ObjectName(Shown::UpdateOfferedVersion), ""), 1, 1);
    versions->setColumnStretch(1, 1);
    layout->addLayout(versions);

    layout->addWidget(Label("Label4", "For Download the newer Version please click the Button "));
    layout->addWidget(Label("Label10", "\"Start Live Update\" below."));
    layout->addWidget(Label("Label7", "The download will start then after 5 sec."));
    layout->addWidget(Label("Label8", "Or start the download manualy by clicking on :"));
    QLabel* archive = Label("Label9", QString::fromStdString(ArchiveAddress()));
    archive->setStyleSheet("color: red;");
    archive->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the dialog watches the label's events itself.
    archive->installEventFilter(this);
    layout->addWidget(archive);

    QPlainTextEdit* memo = MakeMemo(ObjectName(Shown::UpdateNotes), true);
    // While hidden, the empty notes box takes no room in the layout.
    memo->setVisible(false);
    layout->addWidget(memo);

    QPushButton* start = MakeButton("Reelkeep_Update.BitBtn1", "Start Live Update");
    QPushButton* close =
        MakeButton("Reelkeep_Update.BitBtn8", "Close", "Cancel the current operation");
    connect(start, &QPushButton::clicked, this, [] { Open(DownloadPageAddress()); });
    // Hiding keeps the dialog and its widgets for the next time it is shown.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// The name compared here must stay the one Label builds from "Label9" in the constructor. The
// event then goes on to the base class, whose result is returned, so a click is not swallowed
// here.
bool TReelkeep_Update::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        watched->objectName() == "Reelkeep_Update.Label9")
        Open(ArchiveAddress());
    return QDialog::eventFilter(watched, event);
}

} // namespace reelkeep::gui
