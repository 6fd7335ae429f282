/*
 * Builds the main window and steers how it runs and ends. The constructor creates the Program,
 * then menu and pages whose controls carry object names, and only then connects handlers, which
 * find the controls by those names. Handlers connected through ConnectAction and ConnectButton
 * pass through RunHandler, which turns exceptions into an error box and counts nesting in
 * handlerDepth_. closeEvent and EndOnRequest use that count together with the Cancel buttons to
 * tell whether a run is going. If one is, they only set CancelFlag and exitAfterRun_, and
 * RunHandler closes the window once the run has returned.
 */
#include "gui/main_window.h"
#include "gui/editing_keys.h"
#include "shell/busy_state.h"

#include <QCloseEvent>

#include "common/launcher.h"
#include "common/name_code_page.h"
#include "disk/disk_selection.h"
#include "gui/background_call.h"
#include "gui/backup_controls.h"
#include "gui/job_controls.h"
#include "gui/notify_controls.h"
#include "gui/partition_table_dialog.h"
#include "gui/restore_controls.h"
#include "gui/service_menu.h"
#include "gui/shown_widgets.h"
#include "gui/tape_menu.h"
#include "gui/widget_factory.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "notify/help_text.h"
#include "program/startup.h"
#include "shell/busy_state.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/named_drive.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <optional>

namespace reelkeep::gui {
namespace {

// One menu entry as BuildMenu reads it. The pointers refer to string literals, so the entries can
// be copied freely without anyone owning the text.
struct MenuItem {
    // Becomes the QAction's object name, the key that ConnectAction and ConnectShell search for. A
    // changed name here without the same change at the connecting call leaves the item greyed out,
    // with no error.
    const char* name;
    // An ampersand marks the letter that follows as the keyboard mnemonic, as in "&Eject Tape"; it
    // is not shown as text.
    const char* caption;
    const char* shortcut; // empty: none
};

// Menu order decides shortcuts: where two items share one, the first keeps it.
const std::vector<std::pair<const char*, std::vector<MenuItem>>>& MenuTable() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<std::pair<const char*, std::vector<MenuItem>>> table = {
        {"&File", {{"actionExit", "Exit", "Ctrl+X"}}},
        {"&Backup",
         {{"actionStartBackup", "Start Backup", "Ctrl+B"},
          {"actionAddDirDrive", "Add Dir / Drive", "Ctrl+A"},
          {"actionAddFiles", "Add Files", "Ctrl+F"},
          {"actionClear", "Clear", "Ctrl+C"},
          {"actionLoad", "Load", "Ctrl+L"},
          {"actionSave", "Save", "Ctrl+S"},
          {"actionBackupDays", "Backup Days", ""}}},
        {"&Restore",
         {{"actionLoadCatalogFast", "Load Catalog fast", "Ctrl+C"},
          {"actionLoadCatalogSequentiell", "Load Catalog sequentiell", "Ctrl+Q"},
          {"actionRestoreTo", "Restore to", "Ctrl+T"},
          {"actionStartRestore", "Start Restore", "Ctrl+O"}}},
        {"&Tape",
         {{"actionTapeInfo", "Tape Info", "Ctrl+I"},
          {"actionLoadTapeDescription", "Load Tape Description", "Ctrl+D"},
          {"actionEjectTape", "&Eject Tape", "Ctrl+J"},
          {"actionLoadTape", "Load Tape", "Ctrl+P"},
          {"actionTapeTension", "Tape tension", "Ctrl+N"},
          {"actionRewindTape", "Rewind Tape", "Ctrl+R"},
          {"actionMoveToEndOfData", "Move to end of Data", "Ctrl+M"},
          {"actionMoveTapeToBlockNr", "Move Tape to Block Nr.", "Ctrl+G"},
          {"actionGetTapePosition", "Get Tape Position", "Ctrl+G"},
          {"actionDeleteTape", "Delete Tape", "Ctrl+E"},
          {"actionFormatTape", "Format Tape", "Ctrl+F"},
          {"actionInitTapeWith0", "Init Tape with 0", ""},
          {"actionSetFilemarks", "Set Filemarks", "Ctrl+K"},
          {"actionSetTapeParameters", "Set Tape Parameters", "Ctrl+Y"},
          {"actionCheckTape", "Check Tape", ""},
          {"actionScanTapeSet", "Scan Tape Set into Media Catalog", ""}}},
        {"Service",
         {{"actionInstallRKAsService", "Install RK as Service", ""},
          {"actionDeleteRKService", "Delete RK Service", ""}}},
        {"&Help",
         {{"actionHelp", "Help", "F1"},
          {"actionDLLInfo", "DLL Info", "Ctrl+U"},
          {"actionCheckForNewerVersions", "Check for newer Versions", "F3"},
          {"actionAbout", "About...", "F2"}}},
    };
    return table;
}

// Paints the icon in code, so no image file has to be found at run time. The dark disc leaves a
// margin of 2 pixels in the 32 pixel square, and the light hub is centred: 11 + 10 + 11 = 32.
QIcon ApplicationIcon() {
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined contents; without this fill the corners around the disc could
    // show anything.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(11, 11, 10, 10);
    return QIcon(pixmap);
}

// Puts widgets side by side in a container without margins. The container takes ownership of them
// through its layout and has no parent itself until the caller adds it to a page.
QWidget* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    // The stretch takes up the spare width and keeps the widgets together at the left. Rows with
    // an edit field pass false, so that the field gets that width instead.
    if (stretch) layout->addStretch();
    return row;
}

// A control that comes and goes with the busy state keeps its place, so the page around it
// stays still.
void KeepPlaceWhenHidden(QWidget* widget) {
    // sizePolicy() returns a copy, so the changed policy has to be set again to take effect.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Makes a Cancel button that starts out hidden. Its visibility is more than appearance: RunIsGoing
// reads it to tell a run from any other handler, so it should be shown only for the busy state.
QPushButton* CancelButton(const QString& name, const QString& hint) {
    QPushButton* b = MakeButton(name, "Cancel", hint);
    // An explicit hide survives the showing of the parent page. Without it the button would appear
    // together with the window.
    b->setVisible(false);
    KeepPlaceWhenHidden(b);
    return b;
}

} // namespace

// Sets everything up in an order that matters: the Program first, then the widgets, then the state
// and the drive, then the wiring, and the timers last. An exception that leaves here reaches main,
// which shows its text and ends with exit code 1.
MainWindow::MainWindow(const std::string& programDir, std::vector<std::string> arguments,
                       QWidget* parent)
    : QMainWindow(parent), host_(this) {
    setObjectName("Hauptmenu");
    setWindowTitle("Reelkeep 2005");
    setWindowIcon(ApplicationIcon());
    resize(820, 600);
    program_ = std::make_unique<Program>(host_, clock_);
    // The drive named with --tape, as the command line takes it; the rest are the job file
    // and "start".
    const std::optional<std::string> namedTape = TakeTapeOption(arguments);
    // Has to follow TakeTapeOption, since the vector is moved from here and must not be read
    // afterwards.
    program_->arguments = std::move(arguments);

    BuildMenu();
    BuildPages();
    statusBar()->setObjectName(ObjectName(Shown::StatusLine));
    (new EditingKeysFirst(this))->Watch(this);

    // Fires every 60000 ms, which is once a minute, from the start at the end of the constructor.
    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(60000);
    // A single shot 2000 ms after its start. ConnectShell ties it to RunStartupTick, so the
    // start-up work runs once, when the event loop is going and the window has had time to appear.
    timer2_ = new QTimer(this);
    timer2_->setObjectName("Timer2");
    timer2_->setInterval(2000);
    timer2_->setSingleShot(true);

    // Not wrapped in RunHandler: a failure here ends the construction, whereas a failure to read
    // the drive further down only shows a box.
    PrepareProgram(*program_, programDir);
    // Comes after PrepareProgram, so the path given with --tape replaces whatever path the state
    // held by then.
    if (namedTape) program_->state.TapeDevicePath = *namedTape;
    // Without --tape an empty string is passed on. When the result is empty, the check of the
    // drive is skipped and NamedDriveProblem is left as it was.
    const std::string named = NamedDrive(namedTape.value_or(""));
    if (!named.empty()) program_->state.NamedDriveProblem = NamedDriveProblem(named);
    // The drive's values and the block size; a missing drive shows its error box and the
    // program runs on.
    RunHandler([this] {
        // A problem already found with the named drive is shown in place of reading it, so the
        // user gets the one message that explains the cause.
        const std::string& problem = program_->state.NamedDriveProblem;
        if (problem.empty())
            ReadDriveParameters(*program_);
        else
            ShowErrorBox(*program_, problem);
    });
    // From here on controls are looked up by object name, so the wiring must follow BuildMenu and
    // BuildPages. ConnectAction and ConnectButton pass over a name they can't find without a word.
    ConnectShell();
    // Parts connect their menu items here.
    ConnectJobControls(*this);
    ConnectTapeMenu(*this);
    ConnectRestoreControls(*this);
    ConnectBackupControls(*this);
    ConnectNotifyControls(*this, HelpFilePath(ExecutableDir()));
    ConnectServiceMenu(*this);

    // Started last, so that no tick can arrive before its handler is connected. The error box
    // above runs an event loop of its own, in which a timer started earlier could already fire.
    timer1_->start();
    timer2_->start();
}

// Defined here because deleting program_ needs the full definition of Program. The members go
// before the child widgets, which the Qt base class deletes, so code that runs while a child is
// being destroyed must not reach for program_.
MainWindow::~MainWindow() = default;

// Turns MenuTable into menus and actions. The actions are children of the window, not of their
// menu, and start out disabled, so an item that nothing connects stays grey.
void MainWindow::BuildMenu() {
    for (const auto& [title, items] : MenuTable()) {
        QMenu* menu = menuBar()->addMenu(title);
        for (const MenuItem& item : items) {
            auto* action = new QAction(item.caption, this);
            action->setObjectName(item.name);
            if (*item.shortcut != '\0') {
                const QKeySequence key(item.shortcut);
                bool taken = false;
                // Compares with every action that exists so far; two actions with the same
                // shortcut would make it ambiguous in Qt, and neither would be triggered. For
                // example, Ctrl+C goes to "Clear" in the Backup menu, so "Load Catalog fast" gets
                // none, and Ctrl+F stays with "Add Files", not "Format Tape".
                for (QAction* other : findChildren<QAction*>())
                    if (other != action && other->shortcut() == key) taken = true;
                if (!taken) action->setShortcut(key);
            }
            action->setEnabled(false); // a Part's wiring enables it
            menu->addAction(action);
        }
    }
}

// Builds the Backup page from top to bottom: the options with the start button, the counters, the
// schedule, and the two file lists. The page comes back without a parent; BuildPages hands it to
// the tab widget, which then owns it.
QWidget* MainWindow::BuildBackupPage() {
    auto* page = new QWidget;
    page->setObjectName(ObjectName(Shown::BackupPage));
    auto* layout = new QVBoxLayout(page);

    auto* backupPanel = new QGroupBox;
    backupPanel->setObjectName(ObjectName(Shown::BackupPanel));
    auto* backupRow = new QHBoxLayout(backupPanel);
    backupRow->addWidget(MakeCheck(ObjectName(Shown::AppendToSet), "Append", false));
    backupRow->addWidget(MakeCheck(ObjectName(Shown::SoftCompression), "Softcompression", true));
    backupRow->addWidget(MakeCheck(ObjectName(Shown::ShortProtocol), "Short Protocoll", true));
    backupRow->addWidget(new QLabel("Backup Level"));
    auto* level = new QComboBox;
    level->setObjectName(ObjectName(Shown::BackupLevel));
    // The first item added to an empty combo box becomes the current one, so "Full" is the level
    // at the start. Another order would change that default.
    level->addItems({"Full", "Differential", "Incremental"});
    level->setToolTip("Full: every file; Differential: what changed since the last full "
                      "backup; Incremental: what changed since the last backup");
    backupRow->addWidget(level);
    backupRow->addStretch();
    backupRow->addWidget(
        MakeButton(ObjectName(Shown::StartBackupButton), "Start Backup", "Start the backup now"));
    layout->addWidget(backupPanel);

    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeCounter(ObjectName(Shown::SourceMegabytes), "MB"));
    c->addWidget(MakeCounter(ObjectName(Shown::TapeMegabytes), "CMB"));
    c->addWidget(MakeCounter(ObjectName(Shown::BackupFiles), "Files"));
    c->addWidget(MakeCounter(ObjectName(Shown::SkippedFiles), "Skiped"));
    c->addWidget(MakeCounter(ObjectName(Shown::MegabytesPerSecond), "MB/s", 4));
    // Outside the backup panel, which the busy state disables together with everything in it.
    c->addWidget(
        CancelButton(ObjectName(Shown::BackupCancelButton), "Cancel the current operation"));
    layout->addWidget(counters);

    auto* schedulePanel = new QGroupBox;
    schedulePanel->setObjectName(ObjectName(Shown::SchedulePanel));
    auto* scheduleRow = new QHBoxLayout(schedulePanel);
    scheduleRow->addWidget(
        MakeCheck(ObjectName(Shown::AutostartBox), "Autostart Backup at:", true));
    // The starting values 21 and 30 give the time 21:30. The label that follows has the same time
    // written out as text, so a changed default needs a change in both places.
    scheduleRow->addWidget(MakeSpin(ObjectName(Shown::ScheduleHour), 0, 23, 21));
    scheduleRow->addWidget(MakeSpin(ObjectName(Shown::ScheduleMinute), 0, 59, 30));
    scheduleRow->addWidget(MakeLabel(ObjectName(Shown::ScheduleLabel), "21:30"));
    scheduleRow->addStretch();
    scheduleRow->addWidget(MakeButton(ObjectName(Shown::BackupDaysButton), "Backup Days"));
    layout->addWidget(schedulePanel);

    // The two lists share one area as tabs. Added to the page with stretch 1, they take the spare
    // height, while the panels above keep theirs.
    auto* lists = new QTabWidget;
    lists->setObjectName("listPages");

    auto* included = new QWidget;
    included->setObjectName("includedFilesPage");
    auto* inc = new QVBoxLayout(included);
    inc->addWidget(MakeMemo(ObjectName(Shown::IncludeList), false));
    inc->addWidget(Row({MakeButton(ObjectName(Shown::AddIncludeDirectoryButton), "Dir / Drive"),
                        MakeButton(ObjectName(Shown::AddIncludeFilesButton), "Files"),
                        MakeButton(ObjectName(Shown::AddDiskButton), "Disk"),
                        MakeButton(ObjectName(Shown::ClearIncludeButton), "Clear"),
                        MakeButton(ObjectName(Shown::LoadJobButton), "Load"),
                        MakeButton(ObjectName(Shown::SaveJobButton), "Save")}));
    lists->addTab(included, "Included Files");

    auto* excluded = new QWidget;
    excluded->setObjectName("excludedFilesPage");
    auto* exc = new QVBoxLayout(excluded);
    exc->addWidget(MakeMemo(ObjectName(Shown::ExcludeList), false));
    // The Load and Save buttons here have object names different from those on the "Included
    // Files" tab. ConnectButton connects one widget for each name, so with shared names one of the
    // two pairs would do nothing.
    exc->addWidget(Row({MakeButton(ObjectName(Shown::AddExcludeDirectoryButton), "Add Dir / Drive"),
                        MakeButton(ObjectName(Shown::AddExcludeFilesButton), "Add Files"),
                        MakeButton(ObjectName(Shown::ClearExcludeButton), "Clear"),
                        MakeButton(ObjectName(Shown::ExcludeLoadJobButton), "Load"),
                        MakeButton(ObjectName(Shown::ExcludeSaveJobButton), "Save")}));
    lists->addTab(excluded, "Excluded Files");
    layout->addWidget(lists, 1);
    return page;
}

// Builds the Restore page as a grid of two columns: the tree at the left, and at the right the
// restore list with its target, the choice of a date, the options and the counters.
QWidget* MainWindow::BuildRestorePage() {
    auto* page = new QWidget;
    page->setObjectName(ObjectName(Shown::RestorePage));
    auto* layout = new QGridLayout(page);

    auto* tree = new QTreeWidget;
    tree->setObjectName(ObjectName(Shown::RestoreTree));
    tree->setHeaderHidden(true);
    tree->setIndentation(19);
    // A double click chooses the entry; it does not fold the directory the user opened.
    tree->setExpandsOnDoubleClick(false);
    layout->addWidget(tree, 0, 0, 4, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(MakeLabel(ObjectName(Shown::RestoreListCaption), "Restore List"));
    right->addWidget(MakeMemo(ObjectName(Shown::RestoreList), false), 1);
    auto* targetDisk = MakeEdit(ObjectName(Shown::TargetDiskField));
    // Hidden and disabled until something shows it. Its place stays reserved, so the buttons below
    // do not jump when it appears.
    targetDisk->setVisible(false);
    targetDisk->setEnabled(false);
    KeepPlaceWhenHidden(targetDisk);
    right->addWidget(targetDisk);
    right->addWidget(Row({MakeButton(ObjectName(Shown::LoadCatalogButton), "&Load Catalog",
                                     "Load Catalog from Tape"),
                          MakeButton(ObjectName(Shown::StartRestoreButton), "&Start Restore")}));
    right->addWidget(Row({MakeButton(ObjectName(Shown::RestoreToButton),
                                     "Restore to:", "Select the Restore - Path "),
                          MakeEdit(ObjectName(Shown::RestorePath), "/tmp/")},
                         false));
    // A moment from the media catalog: its tree, and the restore list as it was then.
    auto* asOf = MakeEdit(ObjectName(Shown::AsOfDate));
    asOf->setPlaceholderText("YYYY-MM-DD [HH:MM]");
    right->addWidget(Row({new QLabel("As of"), asOf,
                          MakeButton(ObjectName(Shown::ShowAsOfButton), "Show",
                                     "The files as they were at that date"),
                          MakeButton(ObjectName(Shown::RestoreAsOfButton), "Restore as of",
                                     "Restore the list as it was at that date")},
                         false));

    auto* options = new QGroupBox("Restore Options");
    options->setObjectName(ObjectName(Shown::RestoreOptions));
    auto* o = new QVBoxLayout(options);
    // The group makes the three choices exclusive and gives them the ids 0, 1 and 2. It is a child
    // of the options box and goes with it.
    auto* group = new QButtonGroup(options);
    group->setObjectName("restoreOptionsButtons");
    const char* items[] = {"Restore with asking", "Overwrite never", "Overwrite ever"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(items[i]);
        // The index appears in the object name, as the group id and in the order of the captions,
        // so "Overwrite never" is restoreOptionsItem1 with id 1. Reordering the captions changes
        // what each of these means to code that uses them.
        radio->setObjectName(QString("restoreOptionsItem%1").arg(i));
        // Only the first choice, the one that asks, is set at the start; nothing is overwritten
        // unasked by default on account of this group.
        radio->setChecked(i == 0);
        group->addButton(radio, i);
        o->addWidget(radio);
    }
    right->addWidget(options);

    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeCounter(ObjectName(Shown::RestoreTapeMegabytes), "MB"));
    c->addWidget(MakeCounter(ObjectName(Shown::RestoredMegabytes), "RMB"));
    c->addWidget(MakeCounter(ObjectName(Shown::RestoredFiles), "Files"));
    right->addWidget(counters);
    right->addWidget(Row(
        {CancelButton(ObjectName(Shown::RestoreCancelButton), "Cancel the current opperation")}));
    layout->addLayout(right, 0, 1, 4, 1);
    // Shares the width 3 to 2 between tree and controls, about 60 percent for the tree, as far as
    // the minimum sizes allow it.
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 2);
    return page;
}

// Builds the Verify page: start button, counters and Cancel button in one line, then the directory
// to compare with, then the report, which takes the spare height.
QWidget* MainWindow::BuildVerifyPage() {
    auto* page = new QWidget;
    page->setObjectName(ObjectName(Shown::VerifyPage));
    auto* layout = new QVBoxLayout(page);
    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeButton(ObjectName(Shown::StartVerifyButton), "Start Verify Tape Data"));
    c->addWidget(MakeCounter(ObjectName(Shown::VerifiedFiles), "Files"));
    c->addWidget(MakeCounter(ObjectName(Shown::VerifiedMegabytes), "MB"));
    c->addStretch();
    c->addWidget(
        CancelButton(ObjectName(Shown::VerifyCancelButton), "Cancel the current opperation"));
    layout->addWidget(counters);
    // Empty: the files are compared at their own places.
    auto* against = MakeEdit(ObjectName(Shown::VerifyAgainst));
    against->setPlaceholderText("the files' own places");
    layout->addWidget(
        Row({MakeLabel("VerifyAgainstLabel", "Compare with files restored to:"), against,
             MakeButton(ObjectName(Shown::VerifyAgainstPick), "...",
                        "Select the directory the files were restored to")},
            false));
    layout->addWidget(MakeMemo(ObjectName(Shown::VerifyReport), true), 1);
    return page;
}

// Builds the page of the protocol log. FollowNewLines is applied to the log only; the verify
// report is a similar memo without it.
QWidget* MainWindow::BuildProtocolPage() {
    auto* page = new QWidget;
    page->setObjectName(ObjectName(Shown::ProtocolPage));
    auto* layout = new QVBoxLayout(page);
    QPlainTextEdit* protocol = MakeMemo(ObjectName(Shown::ProtocolLog), true);
    FollowNewLines(protocol);
    layout->addWidget(protocol, 1);
    layout->addWidget(Row({MakeButton(ObjectName(Shown::LoadProtocolButton), "Load Protocoll"),
                           MakeButton(ObjectName(Shown::ClearProtocolButton), "Clear Protocoll")}));
    return page;
}

// Builds the Options page as a stack of groups, with the line that names the source of the options
// at the bottom. The controls only get starting values here; the values of a job reach them later
// by way of their object names.
QWidget* MainWindow::BuildOptionsPage() {
    auto* page = new QWidget;
    page->setObjectName("optionsPage");
    auto* layout = new QVBoxLayout(page);

    auto* soft = new QGroupBox("Softcompression Options");
    soft->setObjectName(ObjectName(Shown::CompressionOptions));
    auto* s = new QFormLayout(soft);
    s->addRow("Compression Level.", MakeSpin(ObjectName(Shown::CompressionLevel), 1, 9, 9));
    s->addRow(new QLabel("Range 1 - 9, where 9 is the tightest compression."));
    s->addRow(new QLabel("2 or 3 is a good trade-off if you need more speed."));
    layout->addWidget(soft);

    auto* backup = new QGroupBox("Backup Options");
    backup->setObjectName("backupOptionsGroup");
    auto* b = new QGridLayout(backup);
    b->addWidget(MakeCheck(ObjectName(Shown::VerifyAfterBackupBox), "Verify after Backup", false),
                 0, 0);
    b->addWidget(
        MakeCheck(ObjectName(Shown::EjectAfterBackupBox), "Eject Tape after Backup", false), 0, 1);
    b->addWidget(
        MakeCheck(ObjectName(Shown::SendMailBox), "Send Protocoll Email  after Backup", false), 1,
        0);
    b->addWidget(
        MakeCheck(ObjectName(Shown::ExitAfterBackupBox), "Exit Reelkeep after Backup", false), 1,
        1);
    b->addWidget(MakeCheck(ObjectName(Shown::BackupAtStartBox),
                           "Begin with  Backupprocedure at Start", false),
                 2, 0, 1, 2);
    b->addWidget(new QLabel("Do before Backup :"), 3, 0);
    b->addWidget(MakeEdit(ObjectName(Shown::CommandBefore)), 3, 1);
    b->addWidget(new QLabel("Wait Time :"), 3, 2);
    // The wait times are plain text fields, not spin boxes, so this page sets no range for them
    // and whoever reads them has to deal with text that is no number.
    b->addWidget(MakeEdit(ObjectName(Shown::WaitBefore), "0"), 3, 3);
    b->addWidget(new QLabel("Do after Backup :"), 4, 0);
    b->addWidget(MakeEdit(ObjectName(Shown::CommandAfter)), 4, 1);
    b->addWidget(new QLabel("Wait Time :"), 4, 2);
    b->addWidget(MakeEdit(ObjectName(Shown::WaitAfter), "0"), 4, 3);
    b->addWidget(new QLabel("Keep sets for days :"), 5, 0);
    // Starts at 0, which stands for no limit, and cannot go above kMaxKeepSetsForDays or below 0.
    QSpinBox* keepDays = MakeSpin(ObjectName(Shown::KeepSetsForDays), 0, kMaxKeepSetsForDays, 0);
    keepDays->setToolTip("A tape whose backup set is younger is not overwritten without "
                         "asking; 0 = no limit");
    b->addWidget(keepDays, 5, 1);
    layout->addWidget(backup);

    auto* encryption = new QGroupBox("Encryption");
    encryption->setObjectName("encryptionGroup");
    auto* e = new QFormLayout(encryption);
    QCheckBox* encrypt = MakeCheck(ObjectName(Shown::EncryptBox), "Encrypt", false);
    encrypt->setToolTip("Every file and the catalog go to tape AES-256 encrypted, as zip "
                        "entries 7-Zip opens with the passphrase; names, sizes and dates stay "
                        "readable");
    e->addRow(encrypt);
    QLineEdit* passphrase = MakeEdit(ObjectName(Shown::Passphrase));
    // Masks the characters on the screen only; text() still returns the passphrase as it was
    // typed.
    passphrase->setEchoMode(QLineEdit::Password);
    passphrase->setToolTip("Kept sealed in the job file; without it and a key file the backup "
                           "asks");
    e->addRow("Passphrase", passphrase);
    QLineEdit* keyFile = MakeEdit(ObjectName(Shown::KeyFile));
    keyFile->setToolTip("A file whose first line is the passphrase, for scheduled backups");
    e->addRow("Key File", keyFile);
    layout->addWidget(encryption);

    auto* names = new QGroupBox("Tapes written on Windows");
    auto* n = new QFormLayout(names);
    auto* codePage = new QComboBox;
    codePage->setObjectName(ObjectName(Shown::NameCodePage));
    // The combo box takes over the order of kOfferedNameCodePages, and the first entry becomes the
    // current one.
    for (const char* offered : kOfferedNameCodePages)
        codePage->addItem(offered);
    codePage->setToolTip("The code page the names on tapes written on Windows are in; names "
                         "in UTF-8 are read as they are");
    n->addRow("Name Code Page", codePage);
    layout->addWidget(names);

    auto* proxy = new QGroupBox("Proxy Settings for Live Update");
    proxy->setObjectName("proxyGroup");
    auto* p = new QFormLayout(proxy);
    p->addRow("Proxy Server IP", MakeEdit(ObjectName(Shown::ProxyServer)));
    p->addRow("Proxy Port e.g. 80", MakeEdit(ObjectName(Shown::ProxyPort), "0"));
    layout->addWidget(proxy);

    QLabel* info = MakeLabel(ObjectName(Shown::OptionsSource), "Options from : ");
    info->setStyleSheet("color: red;");
    layout->addWidget(info);
    // Takes the height that is left over, so the groups keep together at the top.
    layout->addStretch();
    return page;
}

// Builds the Email page: the server and address fields two to a row, the buttons, and the message
// body. BuildPages hides its tab at first.
QWidget* MainWindow::BuildEmailPage() {
    auto* page = new QWidget;
    page->setObjectName(ObjectName(Shown::EmailPage));
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox("Email Options");
    group->setObjectName("mailGroup");
    auto* g = new QGridLayout(group);
    // Puts a caption and its field into one of two column pairs. Column 1, for instance, places
    // the label in grid column 2 and the field in grid column 3. An empty hint sets no tooltip on
    // either.
    auto addField = [&](int row, int column, const char* caption, QLineEdit* edit,
                        const char* hint) {
        auto* label = new QLabel(caption);
        if (*hint) label->setToolTip(hint);
        if (*hint) edit->setToolTip(hint);
        g->addWidget(label, row, column * 2);
        g->addWidget(edit, row, column * 2 + 1);
    };
    addField(0, 0, "From:", MakeEdit(ObjectName(Shown::MailFrom)),
             "Recipient's name(s), comma delimited");
    addField(0, 1, "To:", MakeEdit(ObjectName(Shown::MailTo)),
             "Recipient's name(s), comma delimited");
    addField(1, 0, "Host:", MakeEdit(ObjectName(Shown::MailHost)), "Hostname or IP Adresse");
    addField(1, 1, "Subject:", MakeEdit(ObjectName(Shown::MailSubject)), "Subject of this message");
    addField(2, 0, "User ID:", MakeEdit(ObjectName(Shown::MailUserId)), "");
    QLineEdit* password = MakeEdit(ObjectName(Shown::MailPassword));
    password->setEchoMode(QLineEdit::Password);
    addField(2, 1, "Password :", password, "");
    QCheckBox* plainLogin =
        MakeCheck(ObjectName(Shown::AllowPlainLogin), "Allow plain login", false);
    plainLogin->setToolTip("Log in also when the server offers no encryption: the password "
                           "then crosses the network readable");
    // Spans all four grid columns, that is both pairs of caption and field.
    g->addWidget(plainLogin, 3, 0, 1, 4);
    layout->addWidget(group);
    layout->addWidget(
        Row({MakeButton(ObjectName(Shown::ClearMailButton), "Clear"),
             MakeButton(ObjectName(Shown::SendMailButton), "Send", "Send a test Email")}));
    auto* body = new QTextEdit;
    body->setObjectName(ObjectName(Shown::MailBody));
    // Pasted text loses its formatting here, so the body holds plain text.
    body->setAcceptRichText(false);
    layout->addWidget(body, 1);
    return page;
}

// Puts the pages into the tab widget. Setting that as the central widget makes the controls
// descendants of the window; before that, findChild on the window would not find them.
void MainWindow::BuildPages() {
    auto* pages = new QTabWidget;
    pages->setObjectName("pages");
    pages->addTab(BuildBackupPage(), "Backup");
    pages->addTab(BuildRestorePage(), "Restore");
    pages->addTab(BuildVerifyPage(), "Verify");
    pages->addTab(BuildProtocolPage(), "Protocoll");
    pages->addTab(BuildOptionsPage(), "Options");
    pages->addTab(BuildEmailPage(), "Email");
    // The tab is addressed by position: Backup is 0, Restore 1, Verify 2, Protocoll 3, Options 4
    // and Email 5. A page inserted before Email shifts that number, and this line has to change
    // with it.
    pages->setTabVisible(5, false); // shown while "Send Protocoll Email  after Backup" is ticked
    setCentralWidget(pages);
}

// Enables a menu item and runs the handler through RunHandler each time it is chosen. A second
// call for the same name adds a second handler and does not replace the first.
void MainWindow::ConnectAction(const QString& objectName, std::function<void()> handler) {
    auto* action = findChild<QAction*>(objectName);
    if (action == nullptr) return;
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [this, handler] { RunHandler(handler); });
}

// The counterpart of ConnectAction for buttons. It leaves the enabled state alone, since buttons
// are not disabled when they are built.
void MainWindow::ConnectButton(const QString& objectName, std::function<void()> handler) {
    auto* button = findChild<QAbstractButton*>(objectName);
    if (button == nullptr) return;
    connect(button, &QAbstractButton::clicked, this, [this, handler] { RunHandler(handler); });
}

// Runs a handler, shows its exception, and carries out an exit that was put off. Calls can nest: a
// click on Cancel during a run raises handlerDepth_ from 1 to 2 and back to 1, and as the run is
// still going at that point, the window does not close yet.
void MainWindow::RunHandler(const std::function<void()>& handler) {
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& e) {
        // An exception can leave a handler before it has put the cursor back, so that is done
        // here, before the box opens.
        host_.SetCursor(Cursor::Default);
        QMessageBox::critical(this, "Error", QString::fromStdString(e.what()));
    }
    // Must come before the check below: with the count still raised, a Cancel button that is still
    // visible would make the finished handler look like a run.
    --handlerDepth_;
    // The run the user cancelled by closing has written its end; now the program ends.
    if (exitAfterRun_ && !RunIsGoing()) {
        // exitAfterRun_ is set at this point, so closeEvent asks nothing more and accepts.
        close();
        if (endRequested_) QCoreApplication::quit();
    }
}

// Ends the program without asking, for a request from outside the window. Both flags are set
// before anything else, because closeEvent and RunHandler read them to skip the question and to
// quit.
void MainWindow::EndOnRequest() {
    endRequested_ = true;
    exitAfterRun_ = true;
    if (RunIsGoing()) {
        // Only asks the run to stop. Control goes back to the run, and RunHandler does the closing
        // and quitting after it has returned.
        program_->state.CancelFlag = true;
        return;
    }
    close();
    // A window in the notification area is no visible window whose closing ends the program.
    QCoreApplication::quit();
}

bool MainWindow::RunIsGoing() const {
    // A run is a handler still on its way whose busy state shows the "Cancel" buttons (the
    // busy state of the start-up shows them without a run).
    if (handlerDepth_ == 0) return false;
    for (const Shown item : CancelButtons()) {
        const auto* button = findChild<QWidget*>(ObjectName(item));
        // Asks for visibility relative to this window, so the answer does not depend on whether
        // the window itself is hidden in the notification area.
        if (button != nullptr && button->isVisibleTo(this)) return true;
    }
    return false;
}

// Closes without the question about changed lists. The flag counts only while no run is going;
// during a run closeEvent still asks whether to cancel it.
void MainWindow::CloseUnasked() {
    closingUnasked_ = true;
    close();
}

// Decides whether the window may close. With no run it offers to save changed lists, unless the
// exit is already settled, and then accepts. During a run it refuses and, after a Yes, leaves the
// closing to RunHandler: the run returns, close() is called again, and this time the first branch
// accepts without a question.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!RunIsGoing()) {
        if (!exitAfterRun_ && !endRequested_ && !closingUnasked_) {
            // Starts as false, so if saving throws, RunHandler shows the error and the window
            // stays open with the lists still in it.
            bool agreed = false;
            RunHandler([&] { agreed = SaveChangedListsBeforeClosing(*program_); });
            if (!agreed) {
                event->ignore();
                return;
            }
        }
        EndBackgroundCalls(*this); // a mail or version check on its way is cancelled
        QMainWindow::closeEvent(event);
        return;
    }
    // Refused before the question is asked, so each way out below leaves the window open while the
    // run needs it.
    event->ignore();
    if (exitAfterRun_) return; // already cancelling; the window closes when the run ends
    if (host_.MessageBox("An operation is still running. Do you want to cancel it and exit?",
                         "Confirm", MessageKind::Confirmation, Buttons::YesNo) != Answer::Yes)
        return;
    // Both are needed: CancelFlag stops the run, and exitAfterRun_ makes RunHandler close the
    // window afterwards. With CancelFlag alone the run would end and the program stay open.
    exitAfterRun_ = true;
    program_->state.CancelFlag = true;
}

// Connects what belongs to the window itself: exit, protocol, Cancel buttons, disk selection, the
// start-up tick and the tray icon.
void MainWindow::ConnectShell() {
    // Not a handler of its own: a run that it interrupts is the one that is going.
    if (auto* exit = findChild<QAction*>("actionExit")) {
        exit->setEnabled(true);
        connect(exit, &QAction::triggered, this, &QWidget::close);
    }
    ConnectButton(ObjectName(Shown::LoadProtocolButton),
                  [this] { LoadProtocol(program_->host, program_->state); });
    ConnectButton(ObjectName(Shown::ClearProtocolButton),
                  [this] { ClearProtocol(program_->host, program_->state); });
    for (const Shown button : CancelButtons())
        ConnectButton(ObjectName(button),
                      [this] { AskToCancelRun(program_->host, program_->state); });
    (new TPartition_Table(*this))->hide();
    ConnectButton(ObjectName(Shown::AddDiskButton),
                  [this] { OpenDiskSelection(program_->host, program_->state, false); });
    // Goes through RunHandler like a click, so an exception from the start-up work ends in an
    // error box, and work started by it counts in handlerDepth_.
    connect(timer2_, &QTimer::timeout, this,
            [this] { RunHandler([this] { RunStartupTick(*program_); }); });

    // Created without being shown; the icon appears when the window is minimised and goes when it
    // is restored.
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName("TrayIcon");
    tray_->setToolTip("Reelkeep 2005");
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { TrayClicked(reason); });
}

// Moves the minimised window to the notification area. The order of calls is the reverse of
// TrayClicked, which takes the icon away and brings the window back.
void MainWindow::ApplicationEvents1Minimize() {
    // Without a notification area the window simply stays minimised.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    hide();
    tray_->show();
}

void MainWindow::TrayClicked(int reason) {
    if (reason != QSystemTrayIcon::Trigger) return; // only the left button restores
    tray_->hide();
    // The window was hidden while minimised, and show() alone would bring it back minimised.
    // showNormal() clears that state, and a maximised state as well.
    showNormal();
    activateWindow();
}

// Notices when the window is minimised and passes that on after the event has been dealt with, so
// the window is not hidden in the middle of its own state change.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            // Checked again because the window may have been restored before the delayed call
            // runs; hiding it then would take it away from the user.
            if (windowState() & Qt::WindowMinimized) ApplicationEvents1Minimize();
        });
}

} // namespace reelkeep::gui
