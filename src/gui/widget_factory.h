#pragma once

#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <optional>

class QFileDialog;

namespace reelkeep::gui {

// Gives a file dialog room for the name, size, type and date columns of its list: 800 x 500,
// and the columns after the name as wide as what they show.
void GiveFileColumnsRoom(QFileDialog& dialog);

// Small constructors for named controls (names of what the core shows: gui/shown_widgets.h).
QPushButton* MakeButton(const QString& name, const QString& caption, const QString& hint = {});
QCheckBox* MakeCheck(const QString& name, const QString& caption, bool checked);
QLineEdit* MakeEdit(const QString& name, const QString& text = {});
QSpinBox* MakeSpin(const QString& name, int min, int max, int value);
QPlainTextEdit* MakeMemo(const QString& name, bool readOnly);
// The memo shows its newest line as lines come, also while its page is hidden, until the user
// scrolls up; back at the end (or Ctrl+End) it follows again. ShowNewestLines brings such
// memos of a page back to their end.
void FollowNewLines(QPlainTextEdit* memo);
void ShowNewestLines(QWidget* page);
// Whether a memo set up by FollowNewLines follows its new lines now; nothing for another.
std::optional<bool> FollowsNewLines(const QObject* memo);
QLabel* MakeLabel(const QString& name, const QString& text);
// A seven-segment counter with its label underneath.
QWidget* MakeCounter(const QString& name, const QString& label, int digits = 7);

} // namespace reelkeep::gui
