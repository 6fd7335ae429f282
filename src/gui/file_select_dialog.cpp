#include "gui/file_select_dialog.h"

#include "gui/main_window.h"
#include "gui/widget_factory.h"
#include "job/job_lists.h"

#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

namespace reelkeep::gui {

TFile_Select::TFile_Select(THauptmenu& window)
    : QDialog(&window, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), window_(window) {
    setObjectName(QString::fromStdString(kFileSelect));
    setWindowTitle("Dir / Drive Select");
    setModal(false);

    model_ = new QFileSystemModel(this);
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

    QLineEdit* path = MakeEdit(QString::fromStdString(kFileSelectPath));
    path->setEnabled(false);
    QPushButton* add = MakeButton(QString::fromStdString(kFileSelectAdd), "&Add");
    QPushButton* exclude = MakeButton(QString::fromStdString(kFileSelectExclude), "&Exclude");
    QPushButton* close = MakeButton("File_Select.BitBtn2", "&Close");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(exclude);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addWidget(path);
    layout->addLayout(buttons);
    setFixedSize(420, 480);

    Program& program = window_.program();
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &program](const QModelIndex& current) {
                const std::string folder = model_->filePath(current).toStdString();
                window_.RunHandler(
                    [&] { reelkeep::FolderPicker::SelectFolder(program, folder); });
            });
    connect(add, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler([&] { reelkeep::FolderPicker::AddSelectedFolder(program); });
    });
    connect(exclude, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler([&] { reelkeep::FolderPicker::ExcludeSelectedFolder(program); });
    });
    connect(close, &QPushButton::clicked, this, [this, &program] {
        window_.RunHandler([&] { reelkeep::FolderPicker::ClosePicker(program); });
    });
}

void TFile_Select::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace reelkeep::gui
