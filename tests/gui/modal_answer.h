#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace reelkeep::test {

// Answers the next modal message box with `button` once it is open and records its text
// (with its caption in front when `withCaption`).
inline void AnswerNextBox(QMessageBox::StandardButton button, QStringList* seen,
                          bool withCaption = false) {
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerNextBox(button, seen, withCaption);
            return;
        }
        seen->append(withCaption ? box->windowTitle() + ": " + box->text() : box->text());
        box->button(button)->click();
    });
}

} // namespace reelkeep::test
