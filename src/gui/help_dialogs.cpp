/*
 * Builds two modeless windows whose content is fixed in their constructors: a read-only view of
 * the help text and a small box with name and version. Neither changes its text afterwards, so
 * showing one again shows the same content.
 */
#include "gui/help_dialogs.h"

#include "gui/widget_factory.h"
#include "notify/help_text.h"
#include "notify/version_check.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace reelkeep::gui {

THelp_File::THelp_File(Program& program, const std::string& helpPath, QWidget* parent)
    : QDialog(parent) {
    setObjectName("Help_File");
    setWindowTitle("Help");
    setModal(false);
    resize(700, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPlainTextEdit* memo = MakeMemo("Help_File.Memo1", true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap); // both scroll bars
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The failure message goes in first and is replaced only if loading succeeds, so a failed load
    // needs no branch of its own.
    memo->setPlainText("The help text " + QString::fromStdString(helpPath) +
                       " could not be read.");
    layout->addWidget(memo);
    // The test is whether a list came back, not whether it has lines: an empty list replaces the
    // message with an empty text.
    if (const auto lines = LoadHelpText(program, helpPath)) {
        QStringList text;
        for (const std::string& line : *lines)
            text << QString::fromStdString(line);
        // The break goes between lines only: "a" and "b" become "a\nb", without a break at the
        // end.
        memo->setPlainText(text.join('\n'));
    }
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("Reelkeep");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* panel = new QFrame;
    panel->setObjectName("AboutBox.Panel1");
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* grid = new QGridLayout(panel);
    grid->addWidget(MakeLabel("AboutBox.ProductName", " Productname :"), 0, 0);
    grid->addWidget(MakeLabel("AboutBox.Label1", "Reelkeep 2005"), 0, 1);
    grid->addWidget(MakeLabel("AboutBox.Version", "Version :"), 1, 0);
    grid->addWidget(MakeLabel("AboutBox.Label2", QString::fromStdString(ProgramVersion())), 1, 1);
    // The text takes row 2 and spans both columns, under the name and value pairs.
    grid->addWidget(MakeLabel("AboutBox.Comments",
                              "Backs up files, directories and whole disks to tape\n"
                              "on the Linux tape driver or the built-in virtual drive."),
                    2, 0, 1, 2);
    layout->addWidget(panel);
    QPushButton* ok = MakeButton("AboutBox.BitBtn1", "OK");
    // OK only hides the box, so the same object can be shown again.
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    layout->addLayout(buttons);
}

} // namespace reelkeep::gui
