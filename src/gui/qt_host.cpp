/*
 * Carries out on the Qt window what the core asks for in terms of Shown items, plain strings and
 * answers. Find turns an item into a widget or action by its object name, and the kind of widget
 * then decides how a value is set; a control that is not found is passed over silently. Calls that
 * set a text, a value, a memo or a tree block the widget's signals, so the change is not taken for
 * the user's. Memos keep a mark between calls in a Qt property, and trees keep their model in
 * trees_, from which items are made as they are opened. All of it touches widgets and so belongs
 * on the GUI thread.
 */
#include "gui/qt_host.h"

#include "gui/main_window.h"
#include "gui/restore_dialog.h"
#include "gui/shown_widgets.h"
#include "gui/widget_factory.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace reelkeep::gui {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QMessageBox::Icon IconOf(MessageKind kind) {
    switch (kind) {
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    case MessageKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

// The tab widget and index of a page, when `widget` is a page of one.
bool FindTab(QWidget* widget, QTabWidget*& tabs, int& index) {
    // The walk starts above the widget because a tab widget keeps its pages in an inner stack, so
    // a page's direct parent is not the tab widget. The nearest tab widget decides: a control
    // lying inside a page is not one of its pages, indexOf gives -1 and the result is false. On
    // false, tabs and index stay untouched.
    for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* t = qobject_cast<QTabWidget*>(p)) {
            int i = t->indexOf(widget);
            if (i >= 0) {
                tabs = t;
                index = i;
                return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace

// Widgets are tried before actions, so a widget wins if both carry the name. The result is null
// when nothing matches; qobject_cast accepts null, which is why callers can cast it without a
// test.
QObject* QtHost::Find(Shown item) const {
    const QString n = ObjectName(item);
    if (auto* w = window_->findChild<QWidget*>(n)) return w;
    if (auto* a = window_->findChild<QAction*>(n)) return a;
    return window_->findChild<QObject*>(n);
}

Answer QtHost::MessageBox(const std::string& text, const std::string& caption, MessageKind kind,
                          Buttons buttons) {
    // While the window is hidden, for instance in the notification area, the box gets no parent
    // and stands on its own. An empty caption is replaced by the program's name.
    QMessageBox box(IconOf(kind), caption.empty() ? QStringLiteral("Reelkeep") : Q(caption),
                    Q(text), QMessageBox::NoButton, window_->isVisible() ? window_ : nullptr);
    switch (buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case Buttons::YesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter and Escape both lead to No, so agreeing takes a deliberate choice of Yes.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        if (buttons == Buttons::YesNoDefaultNo) return Answer::No;
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

std::optional<std::string> QtHost::InputBox(const std::string& caption, const std::string& prompt,
                                            const std::string& initial) {
    // The flag tells a cancelled box from an accepted empty text: the first gives nullopt, the
    // second an empty string.
    bool ok = false;
    QString text =
        QInputDialog::getText(window_, Q(caption), Q(prompt), QLineEdit::Normal, Q(initial), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

// The typed text is masked and the field starts empty. As in InputBox, nullopt means cancelled,
// while an empty entry comes back as an empty string.
std::optional<std::string> QtHost::AskSecret(const std::string& prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(window_, Q("Passphrase"), Q(prompt),
                                               QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

RestoreQuestions::Confirmation QtHost::ConfirmRestoreTarget(const std::string& target) {
    RestoreDialog dialog(window_, Q(target));
    return dialog.Ask();
}

// Turns pairs of label and patterns, split by bars, into Qt's form. "Lists|*.txt;*.lst" gives the
// parts "Lists" and "*.txt;*.lst" and becomes "Lists (*.txt *.lst)". A label that already has a
// parenthesis is kept unchanged, so its own parentheses must name the patterns, since Qt reads
// them from there. A last part without a partner is dropped, but a filter without any bar is
// passed on whole.
QString QtHost::QtFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + patterns + ")");
    }
    if (out.isEmpty() && !filter.empty()) out << Q(filter);
    return out.join(";;");
}

// An empty result means the user cancelled. Without multiSelect at most one name is returned.
std::vector<std::string> QtHost::OpenFileDialog(const FileDialogRequest& request) {
    std::vector<std::string> result;
    QFileDialog dialog(window_, Q(request.title), Q(request.fileName), QtFilter(request.filter));
    GiveFileColumnsRoom(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                       : request.mustExist ? QFileDialog::ExistingFile
                                           : QFileDialog::AnyFile);
    // The filter entry preselected, as the request counts it from 1.
    dialog.selectNameFilter(dialog.nameFilters().value(request.filterIndex - 1));
    // A name that need not exist yet is put into the dialog explicitly, so the user can accept it
    // as it stands.
    if (!request.mustExist && !request.fileName.empty()) dialog.selectFile(Q(request.fileName));
    if (dialog.exec() != QDialog::Accepted) return result;
    for (const QString& f : dialog.selectedFiles()) {
        result.push_back(f.toStdString());
        if (!request.multiSelect) break;
    }
    return result;
}

std::optional<std::string> QtHost::SaveFileDialog(const FileDialogRequest& request) {
    QFileDialog dialog(window_, Q(request.title), Q(request.fileName), QtFilter(request.filter));
    GiveFileColumnsRoom(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own question about replacing a file is switched off, so an existing name is returned
    // just like a new one.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void QtHost::SetEnabled(Shown item, bool enabled) {
    QObject* o = Find(item);
    if (auto* w = qobject_cast<QWidget*>(o))
        w->setEnabled(enabled);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setEnabled(enabled);
}

void QtHost::SetVisible(Shown item, bool visible) {
    QObject* o = Find(item);
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr) {
        if (auto* a = qobject_cast<QAction*>(o)) a->setVisible(visible);
        return;
    }
    // For a page the tab is shown or hidden together with its content. Setting the visibility of
    // the page widget alone would leave its tab in the bar and interfere with the tab widget,
    // which itself shows the current page and hides the others.
    QTabWidget* tabs = nullptr;
    int index = -1;
    if (FindTab(w, tabs, index))
        tabs->setTabVisible(index, visible);
    else
        w->setVisible(visible);
}

void QtHost::SetText(Shown item, const std::string& text) {
    // Handled before Find, since the status line is a message of the main window's status bar. It
    // is shown without a time limit and stays until another message replaces it.
    if (item == Shown::StatusLine) {
        if (auto* mw = qobject_cast<QMainWindow*>(window_)) mw->statusBar()->showMessage(Q(text));
        return;
    }
    QObject* o = Find(item);
    if (o == nullptr) return;
    // Handlers connected to change signals treat a change as the user's typing; the mail text, for
    // one, is copied into the program state on textChanged. Blocking keeps the core's own writes
    // from coming back that way.
    const QSignalBlocker blocker(o);
    if (auto* l = qobject_cast<QLabel*>(o))
        l->setText(Q(text));
    else if (auto* e = qobject_cast<QLineEdit*>(o))
        e->setText(Q(text));
    else if (auto* p = qobject_cast<QPlainTextEdit*>(o))
        p->setPlainText(Q(text));
    else if (auto* t = qobject_cast<QTextEdit*>(o))
        t->setPlainText(Q(text));
    else if (auto* s = qobject_cast<QSpinBox*>(o))
        s->setValue(Q(text).toInt());
    else if (auto* b = qobject_cast<QAbstractButton*>(o))
        b->setText(Q(text));
    else if (auto* d = qobject_cast<QLCDNumber*>(o))
        d->display(Q(text));
    else if (auto* c = qobject_cast<QComboBox*>(o)) {
        // A value the list does not offer (typed into the job file) is added to it.
        if (c->findText(Q(text)) < 0) c->addItem(Q(text));
        // Looked up again because the text may just have been added, which gives it an index.
        c->setCurrentIndex(c->findText(Q(text)));
    }
}

// One number serves several kinds of control: a display shows it as it is, a spin box drops the
// fraction (2.9 becomes 2), a button is checked for anything but 0, and for another widget it is
// the index of the radio button to check.
void QtHost::SetValue(Shown item, double value) {
    QObject* o = Find(item);
    if (o == nullptr) return;
    const QSignalBlocker blocker(o);
    if (auto* d = qobject_cast<QLCDNumber*>(o))
        d->display(value);
    else if (auto* s = qobject_cast<QSpinBox*>(o))
        s->setValue(static_cast<int>(value));
    else if (auto* b = qobject_cast<QAbstractButton*>(o))
        b->setChecked(value != 0.0);
    else if (auto* w = qobject_cast<QWidget*>(o)) {
        // A radio group: the buttons are its children, in order.
        const auto buttons = w->findChildren<QAbstractButton*>();
        const int index = static_cast<int>(value);
        // An index outside the group, such as -1, leaves the present choice as it is. The inner
        // blocker is needed because blocking the group widget does not silence its children.
        if (index >= 0 && index < buttons.size()) {
            const QSignalBlocker inner(buttons[index]);
            buttons[index]->setChecked(true);
        }
    }
}

// A text box cannot tell "no lines" from "one empty line"; the property remembers which.
constexpr const char* kOneEmptyLine = "reelkeepOneEmptyLine";

namespace {

// A memo shown at its last line follows the lines that come; one the user scrolled up stays
// where it is.
class FollowLastLine {
  public:
    // Must be made before the text changes, as it records where the memo stood. FollowsNewLines
    // may decide whether to follow; when it gives no answer the bar's position does. A memo too
    // short to scroll has value 0 and maximum 0, so it counts as being at its end and follows.
    explicit FollowLastLine(QObject* memo) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(memo)) bar_ = area->verticalScrollBar();
        atEnd_ =
            bar_ != nullptr && FollowsNewLines(memo).value_or(bar_->value() >= bar_->maximum());
        value_ = bar_ != nullptr ? bar_->value() : 0;
    }
    // Runs after the text was changed, so maximum() already covers the new lines. Setting the old
    // value matters too, because replacing the whole text can move the view; a value beyond a
    // shorter text's range is limited by the bar.
    ~FollowLastLine() {
        if (bar_ != nullptr) bar_->setValue(atEnd_ ? bar_->maximum() : value_);
    }
    FollowLastLine(const FollowLastLine&) = delete;
    FollowLastLine& operator=(const FollowLastLine&) = delete;

  private:
    QScrollBar* bar_ = nullptr;
    bool atEnd_ = false;
    int value_ = 0;
};

} // namespace

void QtHost::AppendLine(Shown item, const std::string& line) {
    QObject* o = Find(item);
    auto* plain = qobject_cast<QPlainTextEdit*>(o);
    auto* rich = qobject_cast<QTextEdit*>(o);
    if (plain == nullptr && rich == nullptr) return;
    const QSignalBlocker blocker(o);
    const FollowLastLine follow(o);
    // Only whether the box is empty matters, so a long memo is not read back for every line.
    const bool emptyText = plain ? plain->document()->isEmpty() : rich->document()->isEmpty();
    // Starting from an empty box, appending "" leaves the text empty but sets the mark. Appending
    // "a" next finds the mark and sets "\na", which Lines returns as two lines, "" and "a".
    // Without the mark the first empty line would be lost.
    const bool oneEmptyLine = emptyText && o->property(kOneEmptyLine).toBool();
    if (emptyText) {
        // Appending to an empty box fills its first line, so the first two lines are set whole.
        const QString whole = oneEmptyLine ? "\n" + Q(line) : Q(line);
        if (plain)
            plain->setPlainText(whole);
        else
            rich->setPlainText(whole);
    } else if (plain) {
        plain->appendPlainText(Q(line));
    } else {
        rich->append(Q(line));
    }
    // True only when this call put a single empty line into a box that had none; any further line
    // clears the mark.
    o->setProperty(kOneEmptyLine, emptyText && !oneEmptyLine && line.empty());
}

void QtHost::SetLines(Shown item, const std::vector<std::string>& lines) {
    QStringList list;
    for (const auto& l : lines)
        list << Q(l);
    QObject* o = Find(item);
    if (o == nullptr) return;
    const QSignalBlocker blocker(o);
    const FollowLastLine follow(o);
    if (auto* p = qobject_cast<QPlainTextEdit*>(o))
        p->setPlainText(list.join('\n'));
    else if (auto* t = qobject_cast<QTextEdit*>(o))
        t->setPlainText(list.join('\n'));
    // No lines and one empty line both join to an empty text, so the difference is recorded here
    // for Lines and AppendLine. This also clears a mark left from earlier content.
    o->setProperty(kOneEmptyLine, lines.size() == 1 && lines[0].empty());
}

namespace {

// An item named by the texts from its top-level item down.
QString PathOf(const QTreeWidgetItem* item) {
    QStringList parts;
    for (; item != nullptr; item = item->parent())
        parts.prepend(item->text(0));
    // Joined with a control character instead of a slash, so that an item named "a/b" is not
    // confused with an item "b" below "a".
    return parts.join(QChar(0x1f));
}

// Visits only items made so far, so the cost follows what was opened and not the size of the
// catalog. An open item below a closed parent is listed as well, but Reopen does not descend that
// far.
QStringList ExpandedPaths(QTreeWidget* view) {
    QStringList paths;
    for (QTreeWidgetItemIterator it(view); *it; ++it)
        if ((*it)->isExpanded()) paths << PathOf(*it);
    return paths;
}

// Items are made when their parent opens, so a catalog of a million names costs the window
// only the items a person has opened. An item whose children are not made yet carries this
// mark and shows an expand indicator.
constexpr int kChildrenPending = Qt::UserRole + 1;

// Makes one item without its children. The node's id is stored in the item and has meaning only
// for the model it was made from; MakeChildren and SelectedTreeNode read it back.
QTreeWidgetItem* MakeItem(const TreeModel& tree, int id) {
    const TreeModel::Node node = tree.At(id);
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromUtf8(node.text.data(), static_cast<qsizetype>(node.text.size())));
    item->setData(0, Qt::UserRole, id);
    if (node.firstChild != TreeModel::kNone) {
        item->setData(0, kChildrenPending, true);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return item;
}

// Makes one level, in the order of the sibling chain; children that have children of their own
// carry the mark in turn. Repeated calls do nothing, because the mark is cleared first, so opening
// an item again cannot double its entries.
void MakeChildren(const TreeModel& tree, QTreeWidgetItem* item) {
    if (!item->data(0, kChildrenPending).toBool()) return;
    item->setData(0, kChildrenPending, false);
    QList<QTreeWidgetItem*> children;
    for (int c = tree.At(item->data(0, Qt::UserRole).toInt()).firstChild; c != TreeModel::kNone;
         c = tree.At(c).nextSibling)
        children.append(MakeItem(tree, c));
    item->addChildren(children);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Opens a fresh tree down to the first level with more than one entry, so that the first
// choice the user has is in view.
void ExpandToFirstBranch(const TreeModel& tree, QTreeWidget* view) {
    if (view->topLevelItemCount() != 1) return;
    // The step to the next item runs after the body, when the children exist and can be counted.
    // With "/" holding only "home" and "home" holding two entries, "/" and "home" are opened and
    // the loop stops with both entries in view.
    for (QTreeWidgetItem* item = view->topLevelItem(0); item != nullptr;
         item = item->childCount() == 1 ? item->child(0) : nullptr) {
        MakeChildren(tree, item);
        item->setExpanded(true);
    }
}

// Opens again what was open, and finds the current item again.
void Reopen(const TreeModel& tree, QTreeWidget* view, QTreeWidgetItem* item,
            const QSet<QString>& expanded, const QString& current) {
    // Works from the top down, since an item's children must be made before their paths can be
    // compared. The current item is set before the test for being open, as it may itself be
    // closed.
    const QString path = PathOf(item);
    if (path == current) view->setCurrentItem(item);
    if (!expanded.contains(path)) return;
    MakeChildren(tree, item);
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i)
        Reopen(tree, view, item->child(i), expanded, current);
}

} // namespace

void QtHost::SetTree(Shown item, std::shared_ptr<const TreeModel> tree) {
    auto* view = qobject_cast<QTreeWidget*>(Find(item));
    // Stored even when there is no such view, so Tree still returns the model. Items hold only
    // ids, so the shared pointer must keep the model alive as long as they are shown.
    trees_[item] = tree;
    if (view == nullptr) return;
    // The property makes sure the connection is made once per view, however often a tree is set.
    // The handler asks for the model when an item opens, so it uses the latest one and not the one
    // of the first call.
    if (!view->property("childrenOnOpen").toBool()) {
        view->setProperty("childrenOnOpen", true);
        QObject::connect(view, &QTreeWidget::itemExpanded, view,
                         [this, item](QTreeWidgetItem* opened) {
                             if (const auto shown = Tree(item)) MakeChildren(*shown, opened);
                         });
    }
    // This also silences itemExpanded, which is why ExpandToFirstBranch and Reopen call
    // MakeChildren themselves. Paths are taken before clear(), which deletes the items, and are
    // used instead of ids because a new model may number its nodes differently.
    const QSignalBlocker blocker(view);
    // A tree shown again (an entry was chosen) keeps what the user opened and where they are.
    const QStringList expanded = ExpandedPaths(view);
    const QString current = view->currentItem() ? PathOf(view->currentItem()) : QString();
    view->clear();
    if (!tree) return;
    QList<QTreeWidgetItem*> top;
    for (int id = tree->FirstTopLevel(); id != TreeModel::kNone; id = tree->At(id).nextSibling)
        top.append(MakeItem(*tree, id));
    view->addTopLevelItems(top);
    // Nothing open means a view that was empty or fully closed; it is treated as a fresh tree.
    if (expanded.isEmpty()) {
        ExpandToFirstBranch(*tree, view);
        return;
    }
    const QSet<QString> open(expanded.begin(), expanded.end());
    for (QTreeWidgetItem* item : top)
        Reopen(*tree, view, item, open, current);
}

std::shared_ptr<const TreeModel> QtHost::Tree(Shown item) {
    auto it = trees_.find(item);
    return it == trees_.end() ? nullptr : it->second;
}

// Gives kNone without a view, a current item or a model. The id belongs to the model that Tree
// returns for the same item.
int QtHost::SelectedTreeNode(Shown item) {
    auto* view = qobject_cast<QTreeWidget*>(Find(item));
    if (view == nullptr || view->currentItem() == nullptr || !Tree(item)) return TreeModel::kNone;
    return view->currentItem()->data(0, Qt::UserRole).toInt();
}

std::vector<std::string> QtHost::Lines(Shown item) {
    QObject* o = Find(item);
    QString text;
    if (auto* p = qobject_cast<QPlainTextEdit*>(o))
        text = p->toPlainText();
    else if (auto* t = qobject_cast<QTextEdit*>(o))
        text = t->toPlainText();
    else
        return {};
    std::vector<std::string> lines;
    // Splitting an empty text would always give one empty line, so the mark decides between one
    // and none. In other texts empty parts are kept: "a\n" gives "a" and "".
    if (text.isEmpty()) {
        if (o->property(kOneEmptyLine).toBool()) lines.emplace_back();
        return lines;
    }
    for (const QString& l : text.split('\n'))
        lines.push_back(l.toStdString());
    return lines;
}

void QtHost::SetCaption(const std::string& caption) {
    window_->setWindowTitle(Q(caption));
}

void QtHost::ShowPage(Shown page) {
    auto* w = qobject_cast<QWidget*>(Find(page));
    QTabWidget* tabs = nullptr;
    int index = -1;
    if (!FindTab(w, tabs, index)) return;
    tabs->setCurrentIndex(index);
    // A run that shows its protocol shows where it ended.
    ShowNewestLines(tabs->widget(index));
}

void QtHost::SetCursor(Cursor cursor) {
    // Qt stacks override cursors, and each one set needs one restore. Ignoring a repeated request
    // keeps the stack balanced: asking for AppStarting twice pushes one cursor, which a single
    // change back removes.
    if (cursor == cursor_) return;
    if (cursor == Cursor::AppStarting)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    cursor_ = cursor;
}

// User input is handled as well, so a click on Cancel gets through during a run. Handlers may
// therefore run inside this call, and callers must expect changed state when it returns. Zero
// rounds do nothing.
void QtHost::PumpMessages(int rounds) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtHost::PumpAllMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtHost::RequestExit() {
    // Only MainWindow can close without its question about changed lists; another kind of window
    // gets an ordinary close.
    if (auto* main = qobject_cast<MainWindow*>(window_))
        main->CloseUnasked();
    else
        window_->close();
}

} // namespace reelkeep::gui
