/*
 * Shows a folder tree and a path field that both feed one selection kept by the core, which the
 * add and exclude buttons then act on. A move in the tree reports the folder to the core at once.
 * A typed path goes the other way: the core checks it first and the tree is then moved to match,
 * with its signals blocked so that the choice is not reported twice. The dialog does not hide
 * itself on "&Close"; it leaves that to ClosePicker.
 */
#include "gui/file_select_dialog.h"

#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"
#include "job/job_lists.h"
#include "job/job_options.h"

#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

namespace reelkeep::gui {

TFile_Select::TFile_Select(MainWindow& window) : QDialog(&window, Qt::Dialog), window_(window) {
    setObjectName(ObjectName(Shown::FileSelect));
    setWindowTitle("Dir / Drive Select");
    setModal(false);

    model_ = new QFileSystemModel(this);
    // Without QDir::Hidden in the filter, dot folders are not listed when the tree is opened up.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_->setRootPath("/");

    tree_ = new QTreeView;
    tree_->setObjectName("File_Select.ShellTreeView1");
    tree_->setModel(model_);
    // The model's invisible root holds "/" as the one top folder, so "/" can be chosen too.
    for (int column = 1; column < model_->columnCount(); ++column)
        tree_->hideColumn(column);
    tree_->header()->hide();
    tree_->setContextMenuPolicy(Qt::PreventContextMenu);

    // A path may be typed too: Enter goes there.
    QLineEdit* path = MakeEdit(ObjectName(Shown::FileSelectPath));
    path->setPlaceholderText("Type a full path and press Enter");
    QLabel* note = MakeLabel(ObjectName(Shown::FileSelectNote), "");
    note->setStyleSheet("color: red;");
    QPushButton* add = MakeButton(ObjectName(Shown::FileSelectAdd), "&Add");
    QPushButton* exclude = MakeButton(ObjectName(Shown::FileSelectExclude), "&Exclude");
    QPushButton* close = MakeButton("File_Select.BitBtn2", "&Close");
    // Enter in the path field goes to the path; it presses no button.
    for (QPushButton* button : {add, exclude, close})
        button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(exclude);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addWidget(path);
    layout->addWidget(note);
    layout->addLayout(buttons);
    // Wide enough for long paths; the user may make it larger.
    resize(700, 480);
    setMinimumSize(420, 300);

    Program& program = window_.program();
    // This must come after setModel, which gives the view a new selection model; a connection to
    // the earlier one would hear nothing. currentChanged covers arrow keys as well as clicks.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &program](const QModelIndex& current) {
                const std::string folder = model_->filePath(current).toStdString();
                window_.RunHandler([&] {
                    reelkeep::FolderPicker::SelectFolder(program.host, program.job, folder);
                });
            });
    connect(path, &QLineEdit::returnPressed, this, [this, &program, path] {
        const std::string typed = path->text().toStdString();
        // Stays false unless the core accepts the path, and is read only after RunHandler has
        // returned.
        bool selected = false;
        window_.RunHandler([&] {
            selected = reelkeep::FolderPicker::SelectTypedFolder(program.host, program.job, typed);
        });
        // The tree follows without selecting again: the core has chosen already.
        const QSignalBlocker quiet(tree_->selectionModel());
        // With no current folder left, a later click on the folder shown before counts as a change
        // and reaches the core again.
        if (!selected) {
            tree_->clearSelection();
            tree_->setCurrentIndex(QModelIndex());
            return;
        }
        QString folder = QString::fromStdString(program.job.PickerPath);
        // "/srv/" becomes "/srv", while "/" has size 1 and is kept, since cutting it would leave
        // an empty path.
        if (folder.size() > 1) folder.chop(1); // the tree names folders without the "/"
        const QModelIndex index = model_->index(folder);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
        // The view listens to the same blocked selection model, so it has not heard of the move
        // and is repainted by hand.
        tree_->viewport()->update();
    });
    connect(add, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler([&] { reelkeep::FolderPicker::AddSelectedFolder(program); });
    });
    connect(exclude, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler(
            [&] { reelkeep::FolderPicker::ExcludeSelectedFolder(program.host, program.job); });
    });
    connect(close, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler([&] { reelkeep::FolderPicker::ClosePicker(program.host); });
    });
}

void TFile_Select::showEvent(QShowEvent* event) {
    // Runs at each showing, so a box the user has moved goes back to the centre. On a 1920 by 1080
    // area starting at 0,0, a box of 700 by 480 is put at 959 - 349 = 610 and 539 - 239 = 300.
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace reelkeep::gui
