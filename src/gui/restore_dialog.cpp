/*
 * Asks about one target path and turns the button pressed into a Confirmation. Each button ends
 * the dialog through done() with its Choice as the result code; exec() hands that code to Ask,
 * which pairs it with the path and with a flag for the answers that cover the remaining files. The
 * path is read from the line edit only after the dialog ends, so edits count.
 */
#include "gui/restore_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace reelkeep::gui {

RestoreDialog::RestoreDialog(QWidget* parent, const QString& target) : QDialog(parent) {
    setObjectName("Restoredialog");
    setWindowTitle("Restoredialog");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Restore to:"));
    // The whole path, wrapped after any of its directories: the field below may show only a
    // part of a long one.
    auto* whole = new QLabel;
    whole->setObjectName("Restoredialog.Path");
    whole->setWordWrap(true);
    // A zero-width space after each slash gives word wrap a place to break without showing. Only
    // the label's copy gets them; the path in the edit field stays plain.
    const auto showWhole = [whole](const QString& path) {
        whole->setText(QString(path).replace('/', QString("/") + QChar(0x200B)));
    };
    showWhole(target);
    layout->addWidget(whole);
    path_ = new QLineEdit(target);
    path_->setObjectName("Restoredialog.Edit");
    // The whole path in view, as far as the screen allows; longer ones scroll in the field.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int widest = screen ? screen->availableGeometry().width() * 9 / 10 : 1200;
    const int wanted = path_->fontMetrics().horizontalAdvance(target) + 40;
    // On a screen with 1920 usable pixels `widest` is 1728: a text of 100 pixels gives 400, one of
    // 2000 gives 1728. The screen limit is applied last, so it wins even over the 400.
    path_->setMinimumWidth(std::min(std::max(wanted, 400), widest));
    path_->setCursorPosition(0);
    connect(path_, &QLineEdit::textChanged, this, showWhole);
    layout->addWidget(path_);

    auto* buttons = new QDialogButtonBox;
    auto add = [&](const QString& text, Choice choice, QDialogButtonBox::ButtonRole role) {
        QPushButton* button = buttons->addButton(text, role);
        button->setObjectName("Restoredialog." + QString(text).remove(' '));
        connect(button, &QPushButton::clicked, this, [this, choice] { done(choice); });
        return button;
    };
    add("OK", kOk, QDialogButtonBox::AcceptRole)->setDefault(true);
    add("Yes to all", kYesToAll, QDialogButtonBox::YesRole);
    add("No to all", kNoToAll, QDialogButtonBox::NoRole);
    // Zero is also QDialog::Rejected, so Escape and closing the window give the same answer as
    // Cancel.
    add("Cancel", Choice(0), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
}

RestoreQuestions::Confirmation RestoreDialog::Ask() {
    switch (exec()) {
    case kOk:
        return {path_->text().toStdString(), false};
    case kYesToAll:
        return {path_->text().toStdString(), true};
    case kNoToAll:
        return {std::nullopt, true};
    default:
        return {std::nullopt, false};
    }
}

} // namespace reelkeep::gui
