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

struct MenuItem {
    const char* name;
    const char* caption;
    const char* shortcut; // empty: none
};

// Menu order decides shortcuts: where two items share one, the first keeps it.
const std::vector<std::pair<const char*, std::vector<MenuItem>>>& MenuTable() {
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
          {"actionCheckTape", "Check Tape", ""}}},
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

QIcon ApplicationIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(11, 11, 10, 10);
    return QIcon(pixmap);
}

QWidget* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    if (stretch) layout->addStretch();
    return row;
}

// A control that comes and goes with the busy state keeps its place, so the page around it
// stays still.
void KeepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QPushButton* CancelButton(const QString& name, const QString& hint) {
    QPushButton* b = MakeButton(name, "Cancel", hint);
    b->setVisible(false);
    KeepPlaceWhenHidden(b);
    return b;
}

} // namespace

THauptmenu::THauptmenu(const std::string& programDir, std::vector<std::string> arguments,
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
    program_->arguments = std::move(arguments);

    BuildMenu();
    BuildPages();
    statusBar()->setObjectName("StatusLine");
    (new EditingKeysFirst(this))->Watch(this);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(60000);
    timer2_ = new QTimer(this);
    timer2_->setObjectName("Timer2");
    timer2_->setInterval(2000);
    timer2_->setSingleShot(true);

    PrepareProgram(*program_, programDir);
    if (namedTape) program_->state.TapeDevicePath = *namedTape;
    const std::string named = NamedDrive(namedTape.value_or(""));
    if (!named.empty()) program_->state.NamedDriveProblem = NamedDriveProblem(named);
    // The drive's values and the block size; a missing drive shows its error box and the
    // program runs on.
    RunHandler([this] {
        const std::string& problem = program_->state.NamedDriveProblem;
        if (problem.empty())
            ReadDriveParameters(*program_);
        else
            ShowErrorBox(*program_, problem);
    });
    ConnectShell();
    // Parts connect their menu items here.
    ConnectJobControls(*this);
    ConnectTapeMenu(*this);
    ConnectRestoreControls(*this);
    ConnectBackupControls(*this);
    ConnectNotifyControls(*this, HelpFilePath(ExecutableDir()));
    ConnectServiceMenu(*this);

    timer1_->start();
    timer2_->start();
}

THauptmenu::~THauptmenu() = default;

void THauptmenu::BuildMenu() {
    for (const auto& [title, items] : MenuTable()) {
        QMenu* menu = menuBar()->addMenu(title);
        for (const MenuItem& item : items) {
            auto* action = new QAction(item.caption, this);
            action->setObjectName(item.name);
            if (*item.shortcut != '\0') {
                const QKeySequence key(item.shortcut);
                bool taken = false;
                for (QAction* other : findChildren<QAction*>())
                    if (other != action && other->shortcut() == key) taken = true;
                if (!taken) action->setShortcut(key);
            }
            action->setEnabled(false); // a Part's wiring enables it
            menu->addAction(action);
        }
    }
}

QWidget* THauptmenu::BuildBackupPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet1");
    auto* layout = new QVBoxLayout(page);

    auto* panel10 = new QGroupBox;
    panel10->setObjectName("Panel10");
    auto* p10 = new QHBoxLayout(panel10);
    p10->addWidget(MakeCheck("CheckBox2", "Append", false));
    p10->addWidget(MakeCheck("CheckBox4", "Softcompression", true));
    p10->addWidget(MakeCheck("CheckBox1", "Short Protocoll", true));
    p10->addStretch();
    p10->addWidget(MakeButton("BitBtn1", "Start Backup", "Start the backup now"));
    layout->addWidget(panel10);

    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeCounter("LEDDisplay1", "MB"));
    c->addWidget(MakeCounter("LEDDisplay2", "CMB"));
    c->addWidget(MakeCounter("LEDDisplay5", "Files"));
    c->addWidget(MakeCounter("LEDDisplay8", "Skiped"));
    c->addWidget(MakeCounter("LEDDisplay9", "MB/s", 4));
    // Outside Panel10, which the busy state disables together with everything in it.
    c->addWidget(CancelButton("BitBtn8", "Cancel the current operation"));
    layout->addWidget(counters);

    auto* panel1 = new QGroupBox;
    panel1->setObjectName("Panel1");
    auto* p1 = new QHBoxLayout(panel1);
    p1->addWidget(MakeCheck("CheckBox3", "Autostart Backup at:", true));
    p1->addWidget(MakeSpin("SpinEdit1", 0, 23, 21));
    p1->addWidget(MakeSpin("SpinEdit2", 0, 59, 30));
    p1->addWidget(MakeLabel("Label1", "21:30"));
    p1->addStretch();
    p1->addWidget(MakeButton("SpeedButton1", "Backup Days"));
    layout->addWidget(panel1);

    auto* lists = new QTabWidget;
    lists->setObjectName("PageControl2");

    auto* included = new QWidget;
    included->setObjectName("TabSheet6");
    auto* inc = new QVBoxLayout(included);
    inc->addWidget(MakeMemo("Memo5", false));
    inc->addWidget(Row({MakeButton("BitBtn3", "Dir / Drive"), MakeButton("BitBtn7", "Files"),
                        MakeButton("BitBtn22", "Disk"), MakeButton("BitBtn2", "Clear"),
                        MakeButton("BitBtn10", "Load"), MakeButton("BitBtn11", "Save")}));
    lists->addTab(included, "Included Files");

    auto* excluded = new QWidget;
    excluded->setObjectName("TabSheet7");
    auto* exc = new QVBoxLayout(excluded);
    exc->addWidget(MakeMemo("Memo1", false));
    exc->addWidget(Row({MakeButton("BitBtn4", "Add Dir / Drive"),
                        MakeButton("BitBtn15", "Add Files"), MakeButton("BitBtn16", "Clear"),
                        MakeButton("BitBtn6", "Load"), MakeButton("BitBtn5", "Save")}));
    lists->addTab(excluded, "Excluded Files");
    layout->addWidget(lists, 1);
    return page;
}

QWidget* THauptmenu::BuildRestorePage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet2");
    auto* layout = new QGridLayout(page);

    auto* tree = new QTreeWidget;
    tree->setObjectName("TreeView1");
    tree->setHeaderHidden(true);
    tree->setIndentation(19);
    // A double click chooses the entry; it does not fold the directory the user opened.
    tree->setExpandsOnDoubleClick(false);
    layout->addWidget(tree, 0, 0, 4, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(MakeLabel("Label11", "Restore List"));
    right->addWidget(MakeMemo("Memo3", false), 1);
    auto* edit8 = MakeEdit("Edit8");
    edit8->setVisible(false);
    edit8->setEnabled(false);
    KeepPlaceWhenHidden(edit8);
    right->addWidget(edit8);
    right->addWidget(Row({MakeButton("BitBtn14", "&Load Catalog", "Load Catalog from Tape"),
                          MakeButton("BitBtn13", "&Start Restore")}));
    right->addWidget(Row({MakeButton("BitBtn12", "Restore to:", "Select the Restore - Path "),
                          MakeEdit("Edit1", "/tmp/")},
                         false));

    auto* options = new QGroupBox("Restore Options");
    options->setObjectName("RadioGroup1");
    auto* o = new QVBoxLayout(options);
    auto* group = new QButtonGroup(options);
    group->setObjectName("RadioGroup1Buttons");
    const char* items[] = {"Restore with asking", "Overwrite never", "Overwrite ever"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(items[i]);
        radio->setObjectName(QString("RadioGroup1Item%1").arg(i));
        radio->setChecked(i == 0);
        group->addButton(radio, i);
        o->addWidget(radio);
    }
    right->addWidget(options);

    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeCounter("LEDDisplay10", "MB"));
    c->addWidget(MakeCounter("LEDDisplay6", "RMB"));
    c->addWidget(MakeCounter("LEDDisplay7", "Files"));
    right->addWidget(counters);
    right->addWidget(Row({CancelButton("BitBtn9", "Cancel the current opperation")}));
    layout->addLayout(right, 0, 1, 4, 1);
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 2);
    return page;
}

QWidget* THauptmenu::BuildVerifyPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet3");
    auto* layout = new QVBoxLayout(page);
    auto* counters = new QWidget;
    auto* c = new QHBoxLayout(counters);
    c->addWidget(MakeButton("Button3", "Start Verify Tape Data"));
    c->addWidget(MakeCounter("LEDDisplay4", "Files"));
    c->addWidget(MakeCounter("LEDDisplay3", "MB"));
    c->addStretch();
    c->addWidget(CancelButton("BitBtn17", "Cancel the current opperation"));
    layout->addWidget(counters);
    // Empty: the files are compared at their own places.
    auto* against = MakeEdit("VerifyAgainst");
    against->setPlaceholderText("the files' own places");
    layout->addWidget(Row(
        {MakeLabel("VerifyAgainstLabel", "Compare with files restored to:"), against,
         MakeButton("VerifyAgainstPick", "...", "Select the directory the files were restored to")},
        false));
    layout->addWidget(MakeMemo("Memo4", true), 1);
    return page;
}

QWidget* THauptmenu::BuildProtocolPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet4");
    auto* layout = new QVBoxLayout(page);
    QPlainTextEdit* protocol = MakeMemo("Memo2", true);
    FollowNewLines(protocol);
    layout->addWidget(protocol, 1);
    layout->addWidget(
        Row({MakeButton("BitBtn18", "Load Protocoll"), MakeButton("BitBtn19", "Clear Protocoll")}));
    return page;
}

QWidget* THauptmenu::BuildOptionsPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet5");
    auto* layout = new QVBoxLayout(page);

    auto* soft = new QGroupBox("Softcompression Options");
    soft->setObjectName("GroupBox1");
    auto* s = new QFormLayout(soft);
    s->addRow("Compression Level.", MakeSpin("SpinEdit3", 1, 9, 9));
    s->addRow(new QLabel("Range 1 - 9, where 9 is the tightest compression."));
    s->addRow(new QLabel("2 or 3 is a good trade-off if you need more speed."));
    layout->addWidget(soft);

    auto* backup = new QGroupBox("Backup Options");
    backup->setObjectName("GroupBox2");
    auto* b = new QGridLayout(backup);
    b->addWidget(MakeCheck("CheckBox5", "Verify after Backup", false), 0, 0);
    b->addWidget(MakeCheck("CheckBox6", "Eject Tape after Backup", false), 0, 1);
    b->addWidget(MakeCheck("CheckBox8", "Send Protocoll Email  after Backup", false), 1, 0);
    b->addWidget(MakeCheck("CheckBox7", "Exit Reelkeep after Backup", false), 1, 1);
    b->addWidget(MakeCheck("CheckBox9", "Begin with  Backupprocedure at Start", false), 2, 0, 1, 2);
    b->addWidget(new QLabel("Do before Backup :"), 3, 0);
    b->addWidget(MakeEdit("Edit4"), 3, 1);
    b->addWidget(new QLabel("Wait Time :"), 3, 2);
    b->addWidget(MakeEdit("Edit5", "0"), 3, 3);
    b->addWidget(new QLabel("Do after Backup :"), 4, 0);
    b->addWidget(MakeEdit("Edit6"), 4, 1);
    b->addWidget(new QLabel("Wait Time :"), 4, 2);
    b->addWidget(MakeEdit("Edit7", "0"), 4, 3);
    b->addWidget(new QLabel("Keep sets for days :"), 5, 0);
    QSpinBox* keepDays = MakeSpin("KeepSetsForDays", 0, kMaxKeepSetsForDays, 0);
    keepDays->setToolTip("A tape whose backup set is younger is not overwritten without "
                         "asking; 0 = no limit");
    b->addWidget(keepDays, 5, 1);
    layout->addWidget(backup);

    auto* names = new QGroupBox("Tapes written on Windows");
    auto* n = new QFormLayout(names);
    auto* codePage = new QComboBox;
    codePage->setObjectName("NameCodePage");
    for (const char* offered : kOfferedNameCodePages)
        codePage->addItem(offered);
    codePage->setToolTip("The code page the names on tapes written on Windows are in; names "
                         "in UTF-8 are read as they are");
    n->addRow("Name Code Page", codePage);
    layout->addWidget(names);

    auto* proxy = new QGroupBox("Proxy Settings for Live Update");
    proxy->setObjectName("GroupBox3");
    auto* p = new QFormLayout(proxy);
    p->addRow("Proxy Server IP", MakeEdit("Edit3"));
    p->addRow("Proxy Port e.g. 80", MakeEdit("Edit2", "0"));
    layout->addWidget(proxy);

    QLabel* info = MakeLabel("Label19", "Options from : ");
    info->setStyleSheet("color: red;");
    layout->addWidget(info);
    layout->addStretch();
    return page;
}

QWidget* THauptmenu::BuildEmailPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheet8");
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox("Email Options");
    group->setObjectName("GroupBox4");
    auto* g = new QGridLayout(group);
    auto addField = [&](int row, int column, const char* caption, QLineEdit* edit,
                        const char* hint) {
        auto* label = new QLabel(caption);
        if (*hint) label->setToolTip(hint);
        if (*hint) edit->setToolTip(hint);
        g->addWidget(label, row, column * 2);
        g->addWidget(edit, row, column * 2 + 1);
    };
    addField(0, 0, "From:", MakeEdit("efrom"), "Recipient's name(s), comma delimited");
    addField(0, 1, "To:", MakeEdit("eTo"), "Recipient's name(s), comma delimited");
    addField(1, 0, "Host:", MakeEdit("eHost"), "Hostname or IP Adresse");
    addField(1, 1, "Subject:", MakeEdit("eSubject"), "Subject of this message");
    addField(2, 0, "User ID:", MakeEdit("eUserid"), "");
    QLineEdit* password = MakeEdit("ePassword");
    password->setEchoMode(QLineEdit::Password);
    addField(2, 1, "Password :", password, "");
    QCheckBox* plainLogin = MakeCheck("AllowPlainLogin", "Allow plain login", false);
    plainLogin->setToolTip("Log in also when the server offers no encryption: the password "
                           "then crosses the network readable");
    g->addWidget(plainLogin, 3, 0, 1, 4);
    layout->addWidget(group);
    layout->addWidget(Row(
        {MakeButton("BitBtn20", "Clear"), MakeButton("BitBtn21", "Send", "Send a test Email")}));
    auto* body = new QTextEdit;
    body->setObjectName("reMessageText");
    body->setAcceptRichText(false);
    layout->addWidget(body, 1);
    return page;
}

void THauptmenu::BuildPages() {
    auto* pages = new QTabWidget;
    pages->setObjectName("PageControl1");
    pages->addTab(BuildBackupPage(), "Backup");
    pages->addTab(BuildRestorePage(), "Restore");
    pages->addTab(BuildVerifyPage(), "Verify");
    pages->addTab(BuildProtocolPage(), "Protocoll");
    pages->addTab(BuildOptionsPage(), "Options");
    pages->addTab(BuildEmailPage(), "Email");
    pages->setTabVisible(5, false); // shown while "Send Protocoll Email  after Backup" is ticked
    setCentralWidget(pages);
}

void THauptmenu::ConnectAction(const QString& objectName, std::function<void()> handler) {
    auto* action = findChild<QAction*>(objectName);
    if (action == nullptr) return;
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [this, handler] { RunHandler(handler); });
}

void THauptmenu::ConnectButton(const QString& objectName, std::function<void()> handler) {
    auto* button = findChild<QAbstractButton*>(objectName);
    if (button == nullptr) return;
    connect(button, &QAbstractButton::clicked, this, [this, handler] { RunHandler(handler); });
}

void THauptmenu::RunHandler(const std::function<void()>& handler) {
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& e) {
        host_.SetCursor(Cursor::Default);
        QMessageBox::critical(this, "Error", QString::fromStdString(e.what()));
    }
    --handlerDepth_;
    // The run the user cancelled by closing has written its end; now the program ends.
    if (exitAfterRun_ && !RunIsGoing()) {
        close();
        if (endRequested_) QCoreApplication::quit();
    }
}

void THauptmenu::EndOnRequest() {
    endRequested_ = true;
    exitAfterRun_ = true;
    if (RunIsGoing()) {
        program_->state.CancelFlag = true;
        return;
    }
    close();
    // A window in the notification area is no visible window whose closing ends the program.
    QCoreApplication::quit();
}

bool THauptmenu::RunIsGoing() const {
    // A run is a handler still on its way whose busy state shows the "Cancel" buttons (the
    // busy state of the start-up shows them without a run).
    if (handlerDepth_ == 0) return false;
    for (const std::string_view name : CancelButtons()) {
        const auto* button = findChild<QWidget*>(QString::fromUtf8(name.data(), name.size()));
        if (button != nullptr && button->isVisibleTo(this)) return true;
    }
    return false;
}

void THauptmenu::CloseUnasked() {
    closingUnasked_ = true;
    close();
}

void THauptmenu::closeEvent(QCloseEvent* event) {
    if (!RunIsGoing()) {
        if (!exitAfterRun_ && !endRequested_ && !closingUnasked_) {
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
    event->ignore();
    if (exitAfterRun_) return; // already cancelling; the window closes when the run ends
    if (host_.MessageBox("An operation is still running. Do you want to cancel it and exit?",
                         "Confirm", MessageKind::Confirmation, Buttons::YesNo) != Answer::Yes)
        return;
    exitAfterRun_ = true;
    program_->state.CancelFlag = true;
}

void THauptmenu::ConnectShell() {
    // Not a handler of its own: a run that it interrupts is the one that is going.
    if (auto* exit = findChild<QAction*>("actionExit")) {
        exit->setEnabled(true);
        connect(exit, &QAction::triggered, this, &QWidget::close);
    }
    ConnectButton("BitBtn18", [this] { LoadProtocol(*program_); });
    ConnectButton("BitBtn19", [this] { ClearProtocol(*program_); });
    for (const char* name : {"BitBtn8", "BitBtn9", "BitBtn17"})
        ConnectButton(name, [this] { AskToCancelRun(*program_); });
    (new TPartition_Table(*this))->hide();
    ConnectButton("BitBtn22", [this] { OpenDiskSelection(*program_, false); });
    connect(timer2_, &QTimer::timeout, this,
            [this] { RunHandler([this] { RunStartupTick(*program_); }); });

    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName("TrayIcon");
    tray_->setToolTip("Reelkeep 2005");
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { TrayClicked(reason); });
}

void THauptmenu::ApplicationEvents1Minimize() {
    // Without a notification area the window simply stays minimised.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    hide();
    tray_->show();
}

void THauptmenu::TrayClicked(int reason) {
    if (reason != QSystemTrayIcon::Trigger) return; // only the left button restores
    tray_->hide();
    showNormal();
    activateWindow();
}

void THauptmenu::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) ApplicationEvents1Minimize();
        });
}

} // namespace reelkeep::gui
