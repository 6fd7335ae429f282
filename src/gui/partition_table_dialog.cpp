/*
 * Shows one disk at a time and hands the user's choice to the core. The constructor builds the
 * widgets, leaves the labels and the grid empty and connects the signals. After that both
 * showEvent and a change of the selector lead to ShowDisk, which reads the disk afresh and fills
 * the panel and the grid. OK and Cancel pass through the window's RunHandler to the core; nothing
 * here closes the dialog itself.
 */
#include "gui/partition_table_dialog.h"

#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "gui/main_window.h"
#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace reelkeep::gui {
namespace {

constexpr int kRowHeight = 20;

} // namespace

TPartition_Table::TPartition_Table(MainWindow& window) : QDialog(&window), window_(window) {
    setObjectName(ObjectName(Shown::PartitionTable));
    setWindowTitle("Harddisk select");
    setModal(false);

    // The disks found at program start; disks attached later are not offered.
    const int disks =
        static_cast<int>(std::min<std::size_t>(FindDisks().size(), kMaxDiskNumber + 1));
    // A spin box needs at least one value, so without disks the range is 0 to 0 and the selector
    // is disabled instead. With three disks the range is 0 to 2.
    selector_ = MakeSpin(ObjectName(Shown::DiskSelector), 0, std::max(disks - 1, 0), 0);
    selector_->setEnabled(disks > 0);
    auto* top = new QHBoxLayout;
    top->addWidget(MakeLabel("Partition_Table.Label1", "Harddisk :"));
    top->addWidget(selector_);
    top->addStretch();

    auto* panel = new QFrame;
    panel->setObjectName("Partition_Table.ScrewPanel1");
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* geometry = new QGridLayout(panel);
    const char* captions[] = {"Cylinder:", "Tracks per Cylinder:", "Sectors per Track:",
                              "Bytes per Sector:", "Capacity:"};
    for (int i = 0; i < 5; ++i) {
        // Captions are named Label2 to Label6 and values Label7 to Label11, so the two runs of
        // numbers do not overlap.
        geometry->addWidget(MakeLabel(QString("Partition_Table.Label%1").arg(i + 2), captions[i]),
                            i, 0);
        values_[i] = MakeLabel(QString("Partition_Table.Label%1").arg(i + 7), "");
        geometry->addWidget(values_[i], i, 1);
    }

    grid_ = new QTableWidget(0, 11);
    grid_->setObjectName("Partition_Table.Stringgrid1");
    QStringList header;
    for (const auto& text : PartitionGridHeader())
        header << QString::fromStdString(text);
    grid_->setHorizontalHeaderLabels(header);
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid_->horizontalHeader()->setFixedHeight(kRowHeight);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setColumnWidth(0, 120); // room for "1 = /home"
    for (int c = 1; c < 11; ++c)
        grid_->setColumnWidth(c, c >= 9 ? 80 : 58);

    QPushButton* ok = MakeButton("Partition_Table.BitBtn1", "OK");
    QPushButton* cancel = MakeButton("Partition_Table.BitBtn2", "Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(panel);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    resize(820, 380);

    // Connected after the selector has its range and value, so building the dialog starts no disk
    // read.
    connect(selector_, &QSpinBox::valueChanged, this, [this](int disk) { ShowDisk(disk); });
    connect(ok, &QPushButton::clicked, this, [this] { ConfirmChosenDisk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelChoice(); });
}

// A spin box sends valueChanged only when its value really changes, so setting disk 0 on a
// selector already at 0 reads nothing. Reading here covers that case and refreshes the data
// whenever the dialog is shown again.
void TPartition_Table::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The core set the selector (disk 0) before it showed the dialog.
    ShowDisk(selector_->value());
}

void TPartition_Table::ShowDisk(int disk) {
    const Program& program = window_.program();
    // Returning here leaves the labels and the grid with what they last showed, and no message
    // appears.
    if (program.state.BackupRunning || !program.state.DriveHolder.empty()) return;
    const DiskView view = ReadDiskView(disk);
    // Geometry is tested apart from Error: when the view carries both, the panel is filled first
    // and the error is shown afterwards.
    if (view.Geometry) {
        const TDiskGeometry& g = *view.Geometry;
        // The order must match the captions set in the constructor, because the index alone ties a
        // value to its label.
        const std::string texts[] = {
            std::to_string(g.Cylinders), std::to_string(g.TracksPerCylinder),
            std::to_string(g.SectorsPerTrack), std::to_string(g.BytesPerSector), CapacityText(g)};
        for (int i = 0; i < 5; ++i)
            values_[i]->setText(QString::fromStdString(texts[i]));
    }
    if (!view.Error.empty()) {
        // The grid keeps what it showed.
        window_.host().MessageBox(view.Error, "Error", MessageKind::Error, Buttons::Ok);
        return;
    }
    // Shrinking the table deletes the surplus rows with their items, and setItem below takes
    // ownership of the new item and deletes the one it replaces.
    grid_->setRowCount(static_cast<int>(view.Rows.size()));
    for (int r = 0; r < static_cast<int>(view.Rows.size()); ++r) {
        const PartitionRow& row = view.Rows[static_cast<std::size_t>(r)];
        const auto cells = row.Cells();
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            auto* item =
                new QTableWidgetItem(QString::fromStdString(cells[static_cast<std::size_t>(c)]));
            if (c == 0 && !row.Serial.empty())
                item->setToolTip(QString("Serial %1").arg(QString::fromStdString(row.Serial)));
            grid_->setItem(r, c, item);
        }
    }
}

void TPartition_Table::ConfirmChosenDisk() {
    // The number is copied before the handler starts, so a selector change while the handler pumps
    // events cannot switch the disk being confirmed.
    const int disk = selector_->value();
    window_.RunHandler([this, disk] { ConfirmDiskSelection(window_.program(), disk); });
}

void TPartition_Table::CancelChoice() {
    window_.RunHandler(
        [this] { CancelDiskSelection(window_.program().host, window_.program().state); });
}

} // namespace reelkeep::gui
