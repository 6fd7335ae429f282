#include "gui/background_call.h"

#include "gui/main_window.h"
#include "gui/widget_factory.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace reelkeep::gui {
namespace {

// How often the window looks whether the work has returned.
constexpr int kPollMilliseconds = 20;

} // namespace

BackgroundCall::BackgroundCall(MainWindow& window, const QString& objectName, const QString& text)
    : QDialog(&window, Qt::Dialog) {
    setObjectName(objectName);
    setWindowTitle("Reelkeep");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(objectName + ".Text", text));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* cancel = MakeButton(objectName + ".Cancel", "Cancel");
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &BackgroundCall::Cancel);
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMilliseconds);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (finished_) Finish();
    });
    hide();
}

BackgroundCall::~BackgroundCall() {
    CancelAndWait();
}

bool BackgroundCall::Start(std::function<void(const std::atomic<bool>& cancel)> work,
                           std::function<void(bool cancelled)> done, QObject* trigger) {
    if (Running()) return false;
    cancel_ = false;
    finished_ = false;
    done_ = std::move(done);
    trigger_ = trigger;
    if (trigger_) trigger_->setProperty("enabled", false);
    worker_ = std::thread([this, work = std::move(work)] {
        work(cancel_);
        finished_ = true;
    });
    findChild<QPushButton*>(objectName() + ".Cancel")->setEnabled(true);
    show();
    raise();
    poll_->start();
    return true;
}

void BackgroundCall::Cancel() {
    if (!Running()) return;
    cancel_ = true;
    // Pressed once is enough; the box goes when the work has returned.
    findChild<QPushButton*>(objectName() + ".Cancel")->setEnabled(false);
}

void BackgroundCall::CancelAndWait() {
    if (!Running()) return;
    cancel_ = true;
    worker_.join();
    done_ = nullptr;
    Finish();
}

void BackgroundCall::Finish() {
    poll_->stop();
    if (worker_.joinable()) worker_.join(); // it has returned: this ends at once
    hide();
    if (trigger_) trigger_->setProperty("enabled", true);
    // Taken out first: the handler may show a box, and the user may start the next call.
    std::function<void(bool)> done = std::move(done_);
    done_ = nullptr;
    if (done) done(cancel_);
}

void BackgroundCall::closeEvent(QCloseEvent* event) {
    event->ignore(); // the box goes when the work has returned
    Cancel();
}

void BackgroundCall::reject() {
    Cancel(); // Escape
}

void EndBackgroundCalls(MainWindow& window) {
    for (BackgroundCall* call : window.findChildren<BackgroundCall*>())
        call->CancelAndWait();
}

} // namespace reelkeep::gui
