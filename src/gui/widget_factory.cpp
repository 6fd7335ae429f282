#include "gui/widget_factory.h"

#include <QVBoxLayout>

namespace reelkeep::gui {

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
