#pragma once

#include "restore/restore_question.h"

#include <QDialog>

class QLineEdit;

namespace reelkeep::gui {

// "Restoredialog": asks where one file goes, wide enough for its whole path, with answers
// for every remaining file of the run as well.
class RestoreDialog : public QDialog {
  public:
    RestoreDialog(QWidget* parent, const QString& target);
    // Shows the dialog and gives the answer.
    RestoreQuestions::Confirmation Ask();

  private:
    enum Choice { kOk = 1, kYesToAll = 2, kNoToAll = 3 };
    QLineEdit* path_;
};

} // namespace reelkeep::gui
