/*
 * Installs one event filter on the text and item views below a window. Qt offers a key as
 * ShortcutOverride before it fires a shortcut, and the filter claims it there if it is an editing
 * key.
 */
#include "gui/editing_keys.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace reelkeep::gui {
namespace {

bool IsEditingKey(QKeyEvent* key) {
    for (auto standard : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
                          QKeySequence::SelectAll, QKeySequence::Undo, QKeySequence::Redo})
        if (key->matches(standard)) return true;
    return false;
}

} // namespace

void EditingKeysFirst::Watch(QWidget* window) {
    // The search runs once, so views created after this call are not watched.
    for (QWidget* view : window->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractItemView*>(view) || qobject_cast<QPlainTextEdit*>(view) ||
            qobject_cast<QTextEdit*>(view) || qobject_cast<QLineEdit*>(view))
            view->installEventFilter(this);
    }
}

bool EditingKeysFirst::eventFilter(QObject* watched, QEvent* event) {
    // An accepted override sends the key to the focused view instead of the shortcut.
    if (event->type() == QEvent::ShortcutOverride && IsEditingKey(static_cast<QKeyEvent*>(event)))
        event->accept();
    // Accepting is not filtering: the event still goes on to the view.
    return QObject::eventFilter(watched, event);
}

} // namespace reelkeep::gui
