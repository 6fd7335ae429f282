#pragma once

#include <QDialog>

namespace reelkeep::gui {

// "Reelkeep Live Update": shown by the version check when the server names another version.
// Its buttons only open addresses in the browser; nothing is downloaded or run.
class TReelkeep_Update : public QDialog {
    Q_OBJECT
  public:
    explicit TReelkeep_Update(QWidget* parent);

  protected:
    // A click on the archive's address opens it.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace reelkeep::gui
