#include "gui/widget_factory.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace reelkeep::gui {

void GiveFileColumnsRoom(QFileDialog& dialog) {
    dialog.resize(800, 500);
    // Qt's own dialog (a desktop's dialog has no such list and sizes itself).
    auto* list = dialog.findChild<QTreeView*>("treeView");
    if (list == nullptr) return;
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

QPushButton* MakeButton(const QString& name, const QString& caption, const QString& hint) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    if (!hint.isEmpty()) b->setToolTip(hint);
    return b;
}

QCheckBox* MakeCheck(const QString& name, const QString& caption, bool checked) {
    auto* c = new QCheckBox(caption);
    c->setObjectName(name);
    c->setChecked(checked);
    return c;
}

QLineEdit* MakeEdit(const QString& name, const QString& text) {
    auto* e = new QLineEdit(text);
    e->setObjectName(name);
    return e;
}

QSpinBox* MakeSpin(const QString& name, int min, int max, int value) {
    auto* s = new QSpinBox;
    s->setObjectName(name);
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

QPlainTextEdit* MakeMemo(const QString& name, bool readOnly) {
    auto* m = new QPlainTextEdit;
    m->setObjectName(name);
    m->setReadOnly(readOnly);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

namespace {

constexpr const char* kFollowing = "reelkeepFollowsNewLines";

// At the end: Ctrl+End shows the last line with the bar a line short of its maximum.
bool AtEnd(const QScrollBar* bar) {
    return bar->value() >= bar->maximum() - 1;
}

} // namespace

void FollowNewLines(QPlainTextEdit* memo) {
    // A read-only memo takes Ctrl+End and the other moving keys only when asked to.
    memo->setTextInteractionFlags(memo->textInteractionFlags() | Qt::TextSelectableByKeyboard);
    memo->setProperty(kFollowing, true);
    QScrollBar* bar = memo->verticalScrollBar();
    // Only the user decides: the scroll bar or the wheel, or moving the cursor (keys, clicks).
    // The window's own changes to the text move the bar too, with the memo's signals blocked.
    // An action of the bar tells where it goes before the bar moves there.
    QObject::connect(bar, &QScrollBar::actionTriggered, memo, [memo, bar] {
        memo->setProperty(kFollowing, bar->sliderPosition() >= bar->maximum() - 1);
    });
    // A moved cursor is brought into view after the signal.
    QObject::connect(memo, &QPlainTextEdit::cursorPositionChanged, memo, [memo, bar] {
        QTimer::singleShot(0, memo, [memo, bar] { memo->setProperty(kFollowing, AtEnd(bar)); });
    });
    // New lines, and a hidden memo laid out when it is shown, change the range; the memo may
    // set its own value after that, so the end is taken once more when it is done.
    QObject::connect(bar, &QScrollBar::rangeChanged, memo, [memo, bar] {
        if (!memo->property(kFollowing).toBool()) return;
        bar->setValue(bar->maximum());
        QTimer::singleShot(0, memo, [memo, bar] {
            if (memo->property(kFollowing).toBool()) bar->setValue(bar->maximum());
        });
    });
}

void ShowNewestLines(QWidget* page) {
    for (auto* memo : page->findChildren<QPlainTextEdit*>()) {
        if (!FollowsNewLines(memo)) continue;
        memo->setProperty(kFollowing, true);
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    }
}

std::optional<bool> FollowsNewLines(const QObject* memo) {
    const QVariant following = memo->property(kFollowing);
    if (!following.isValid()) return std::nullopt;
    return following.toBool();
}

QLabel* MakeLabel(const QString& name, const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    return l;
}

QWidget* MakeCounter(const QString& name, const QString& label, int digits) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* lcd = new QLCDNumber(digits);
    lcd->setObjectName(name);
    lcd->setSegmentStyle(QLCDNumber::Filled);
    lcd->setMinimumSize(110, 36);
    lcd->display(0);
    layout->addWidget(lcd);
    auto* caption = new QLabel(label);
    caption->setObjectName(name + "Label");
    caption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption);
    return box;
}

} // namespace reelkeep::gui
