#pragma once

#include <QObject>

class QWidget;

namespace reelkeep::gui {

// Gives the standard editing keys (copy, cut, paste, select all, undo, redo) to the text or
// tree view that has the focus, before a menu shortcut on the same key fires. Elsewhere the
// menu shortcuts act as before.
class EditingKeysFirst : public QObject {
  public:
    explicit EditingKeysFirst(QObject* parent) : QObject(parent) {}
    // Watches every text and item view under `window`.
    void Watch(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace reelkeep::gui
