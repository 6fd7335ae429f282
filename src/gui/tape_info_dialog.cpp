/*
 * Builds a window of name and value labels and later fills the values from the drive. The two
 * halves meet through object names: ValueName derives one from a row's name, the constructor gives
 * it to the value label, and Refresh and Value find the label by it. Rows made from empty
 * parameters create the labels up front, so Refresh replaces texts and adds no rows.
 */
#include "gui/tape_info_dialog.h"

#include "tape/tape_info.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace reelkeep::gui {
namespace {

// "Can Eject" becomes "ValueCanEject". Row names must differ in more than their spaces, across
// both groups, or a lookup finds the wrong label.
QString ValueName(const QString& name) {
    return "Value" + QString(name).remove(' ');
}

// The box must keep a QFormLayout, because the constructor casts the layout back to that type to
// add rows.
QGroupBox* Group(const QString& title, const TapeInfoRows& rows, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* form = new QFormLayout(box);
    for (const auto& [name, value] : rows) {
        auto* label = new QLabel(QString::fromStdString(value), box);
        label->setObjectName(ValueName(QString::fromStdString(name)));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromStdString(name), label);
    }
    return box;
}

} // namespace

TTape_Info::TTape_Info(QWidget* parent) : QDialog(parent) {
    setObjectName("Tape_Info");
    setWindowTitle("Tape Info");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* layout = new QVBoxLayout(this);
    auto* device = new QFormLayout;
    auto* path = new QLabel(this);
    path->setObjectName(ValueName("Device"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    device->addRow("Device", path);
    layout->addLayout(device);

    auto* groups = new QHBoxLayout;
    QGroupBox* drive = Group("Drive Parameters", DriveParameterRows({}), this);
    QGroupBox* media = Group("Tape Parameters", TapeParameterRows({}), this);
    // Two further pairs that are never filled.
    auto* mediaForm = static_cast<QFormLayout*>(media->layout());
    for (const char* hidden : {"Can Eject", "Move Tape to End Of Data"}) {
        auto* name = new QLabel(hidden, media);
        auto* value = new QLabel(media);
        value->setObjectName(ValueName(hidden));
        mediaForm->addRow(name, value);
        name->setVisible(false);
        value->setVisible(false);
    }
    groups->addWidget(drive);
    groups->addWidget(media);
    layout->addLayout(groups);
    // Why the drive reports no capacity, when it does not.
    auto* note = new QLabel(this);
    note->setObjectName(ValueName("CapacityNote"));
    note->setWordWrap(true);
    note->setVisible(false);
    layout->addWidget(note);

    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("BitBtn1");
    // Hiding keeps the window and its labels, so it can be refreshed and shown again.
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // The window follows its layout's size, so it grows when the capacity note appears and shrinks
    // when it goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QLabel* TTape_Info::ValueLabel(const QString& name) const {
    return findChild<QLabel*>(ValueName(name));
}

// An unknown name and a label without text both give an empty string.
QString TTape_Info::Value(const QString& name) const {
    QLabel* label = ValueLabel(name);
    return label ? label->text() : QString();
}

void TTape_Info::Refresh(Program& program) {
    const TapeInfoValues values = RefreshTapeInfo(program);
    // The constructor makes this label and the capacity note's, so both are used without a null
    // check; a row without a label is passed over.
    ValueLabel("Device")->setText(QString::fromStdString(values.devicePath));
    for (const auto& rows : {DriveParameterRows(values.drive), TapeParameterRows(values.media)})
        for (const auto& [name, value] : rows)
            if (QLabel* label = ValueLabel(QString::fromStdString(name)))
                label->setText(QString::fromStdString(value));
    const std::string note = CapacityNote(values.media);
    ValueLabel("CapacityNote")->setText(QString::fromStdString(note));
    ValueLabel("CapacityNote")->setVisible(!note.empty());
}

} // namespace reelkeep::gui
