#pragma once

#include "shell/program.h"

#include <QDialog>

class QLabel;

namespace reelkeep::gui {

// "Tape Info": the drive's and the tape's parameters as label pairs, and the device in use.
class TTape_Info : public QDialog {
    Q_OBJECT
  public:
    explicit TTape_Info(QWidget* parent = nullptr);

    // Reads the parameters from the drive into the value labels.
    void Refresh(Program& program);
    // The value shown beside a name label ("Capacity", "ECC", ..., "Device").
    QString Value(const QString& name) const;

  private:
    QLabel* ValueLabel(const QString& name) const;
};

} // namespace reelkeep::gui
