/*
 * Hands a backup run's rows from the calling thread to a worker thread through a queue under
 * `mutex_`. The row methods push an item and return, while SetGone and Commit go through Call and
 * wait for their task. The worker takes items in the order they were pushed, so a task sees the
 * effect of everything before it. `rows_`, `failure_` and `goneInRun_` are used by the worker
 * alone once it runs, and so need no lock.
 */
#include "media_catalog/run_row_writer.h"

#include "common/errors.h"

#include <exception>
#include <future>
#include <memory>

namespace reelkeep {
namespace {

// Items handed over before the thread is woken: one wake per batch, not per file.
constexpr std::size_t kBatch = 1024;

} // namespace

RunRowWriter::RunRowWriter(MediaCatalog& db) : db_(db), rows_(db) {
    queue_.reserve(2 * kBatch);
    thread_ = std::thread([this] { Run(); });
}

RunRowWriter::~RunRowWriter() {
    {
        std::lock_guard lock(mutex_);
        // Stopping wins over queued items: Run leaves its loop without handling them and abandons
        // a run still open. The join has to end before the members the thread uses are destroyed.
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RunRowWriter::Push(Item item, bool wake) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
        // Items 1 to 1023 wait without a wake and the 1024th sends it. A task wakes the thread at
        // once and takes along the rows queued before it.
        if (!wake && queue_.size() < kBatch) return;
        ready_ = true;
    }
    wake_.notify_one();
}

void RunRowWriter::Listed(ListedFile file) {
    Push({Item::Kind::Listed, std::move(file), {}, 0, {}, {}}, false);
}

void RunRowWriter::Carried(std::uint64_t count, TapeStand stand) {
    // The count travels in the item's `index` field, where Handle reads it back.
    Push({Item::Kind::Carried, {}, stand, count, {}, {}}, false);
}

void RunRowWriter::Recorded(std::uint64_t index, SetRecord record) {
    Push({Item::Kind::Recorded, {}, {}, index, std::move(record), {}}, false);
}

void RunRowWriter::Dropped(std::uint64_t index) {
    Push({Item::Kind::Dropped, {}, {}, index, {}, {}}, false);
}

// Blocks until the task has run, which is why `work` can be captured by reference. Calling it from
// inside `work` would make the thread wait for itself.
void RunRowWriter::Call(const std::function<void(MediaCatalog&)>& work) {
    // The task holds the promise too: the thread may still be leaving it when this returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    Push({Item::Kind::Task,
          {},
          {},
          0,
          {},
          [this, &work, done] {
              try {
                  work(db_);
                  done->set_value();
              } catch (...) {
                  done->set_exception(std::current_exception());
              }
          }},
         true);
    result.get();
}

bool RunRowWriter::SetGone(double setDate, const std::string& text) {
    bool marked = false;
    Call([&](MediaCatalog& db) {
        marked = db.MarkSetGone(setDate, text);
        // A mark made inside the open run is undone with the run's rows, so it is remembered for
        // Abandon to set again.
        if (db.RunOpen()) goneInRun_.emplace_back(setDate, text);
        rows_.SetGone(setDate);
    });
    return marked;
}

std::int64_t RunRowWriter::Commit(const RunRecord& run, std::uint64_t carried) {
    std::int64_t id = 0;
    Call([&](MediaCatalog&) {
        // Stands outside the `try` because Handle abandoned the rows when it set `failure_`.
        if (!failure_.empty()) throw RunError(failure_);
        try {
            id = rows_.Commit(run, carried);
            goneInRun_.clear();
        } catch (...) {
            Abandon();
            throw;
        }
    });
    return id;
}

void RunRowWriter::Abandon() {
    // Has to come first: marks set again while the run is still open would be taken back with its
    // rows.
    rows_.Abandon();
    // Sets overwritten while the run wrote are overwritten whatever becomes of its rows.
    for (const auto& [setDate, text] : goneInRun_) {
        try {
            db_.MarkSetGone(setDate, text);
        } catch (const RunError&) {
        }
    }
    goneInRun_.clear();
}

void RunRowWriter::Handle(Item& item) {
    // Tasks run even after a failure, as Call waits for their promise and Commit has to report the
    // reason.
    if (item.kind == Item::Kind::Task) {
        item.task();
        return;
    }
    // After the first failure later rows are skipped, so `failure_` keeps the original reason.
    if (!failure_.empty()) return;
    try {
        switch (item.kind) {
        case Item::Kind::Listed:
            rows_.Listed(std::move(item.file));
            break;
        case Item::Kind::Carried:
            rows_.Carried(item.index, item.stand);
            break;
        case Item::Kind::Recorded:
            rows_.Recorded(item.index, item.record);
            break;
        default:
            rows_.Dropped(item.index);
            break;
        }
    } catch (const std::exception& error) {
        failure_ = error.what();
        Abandon();
    }
}

void RunRowWriter::Run() {
    // The two vectors trade places and keep their room.
    std::vector<Item> batch;
    for (;;) {
        batch.clear();
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ready_ || stop_; });
            // The lock is held for the swap only; the caller can go on pushing while the batch is
            // written.
            batch.swap(queue_);
            ready_ = false;
            stopping = stop_;
        }
        // Going without a commit: what is left would only be taken back.
        if (stopping) break;
        for (Item& item : batch)
            Handle(item);
    }
    // Not committed: the run leaves no rows.
    if (db_.RunOpen()) Abandon();
}

} // namespace reelkeep
