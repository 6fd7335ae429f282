#pragma once

#include <QDialog>

class QLabel;
class QSpinBox;
class QTableWidget;

namespace reelkeep::gui {

class MainWindow;

// "Harddisk select": the disk selector, the geometry panel and the partition grid of one
// disk, with OK and Cancel. Picks the source of a disk image backup or the target of a disk
// image restore, as the core opened it. Not modal; while a run holds the drive it reads no
// disk.
class TPartition_Table : public QDialog {
    Q_OBJECT
  public:
    explicit TPartition_Table(MainWindow& window);

    QSpinBox* selector() const { return selector_; }
    QTableWidget* grid() const { return grid_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Another disk chosen: its geometry and partition table.
    void ShowDisk(int disk);
    void ConfirmChosenDisk();
    void CancelChoice();

    MainWindow& window_;
    QSpinBox* selector_;
    QLabel* values_[5];
    QTableWidget* grid_;
};

} // namespace reelkeep::gui
