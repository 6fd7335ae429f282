#pragma once

#include <QDialog>

namespace reelkeep::gui {

class MainWindow;

// "Backup every": the weekdays of the daily start. A tick counts at once; "&OK" also saves
// the job options. Its boxes are Shown::MondayBox .. Shown::SundayBox.
class TBackup_days : public QDialog {
    Q_OBJECT
  public:
    explicit TBackup_days(MainWindow& window);
};

} // namespace reelkeep::gui
