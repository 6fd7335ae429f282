#pragma once

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace reelkeep::gui {

class MainWindow;

// "Dir / Drive Select": a folder tree of the whole file system. "&Add" or "&Exclude" (the
// command that opens the picker shows one of them) hands the selected folder to the core.
// A full path typed into the path field and Enter selects it there (or says that there is no
// such directory). Shown without blocking the main window, resizable; the controls the core
// addresses carry the names of gui/shown_widgets.cpp.
class TFile_Select : public QDialog {
    Q_OBJECT
  public:
    explicit TFile_Select(MainWindow& window);

    QTreeView* tree() const { return tree_; }
    QFileSystemModel* model() const { return model_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    MainWindow& window_;
    QFileSystemModel* model_;
    QTreeView* tree_;
};

} // namespace reelkeep::gui
