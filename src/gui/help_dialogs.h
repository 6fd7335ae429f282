#pragma once

#include "shell/program.h"

#include <QDialog>

namespace reelkeep::gui {

// "Help": the help file's text as it was when the window was made; later changes to the file
// are not read.
class THelp_File : public QDialog {
    Q_OBJECT
  public:
    THelp_File(Program& program, const std::string& helpPath, QWidget* parent);
};

// "About...": product name and version.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent);
};

} // namespace reelkeep::gui
