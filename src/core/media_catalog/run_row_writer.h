#pragma once

#include "media_catalog/live_run_rows.h"
#include "media_catalog/media_catalog.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reelkeep {

// A backup run's rows written on a thread of their own: the run hands over what it lists and
// records and goes on, the rows go into the run's open transaction meanwhile, and the end only
// waits for what is left and the commit. While it lives, the catalog's connection is the
// thread's: every other use of it goes through Call. A failed row abandons the run's rows (the
// catalog stays as before the run) and Commit then throws its reason; an uncommitted run is
// abandoned when the writer goes.
class RunRowWriter {
  public:
    explicit RunRowWriter(MediaCatalog& db);
    ~RunRowWriter();
    RunRowWriter(const RunRowWriter&) = delete;
    RunRowWriter& operator=(const RunRowWriter&) = delete;

    void Listed(ListedFile file);
    void Carried(std::uint64_t count, TapeStand stand);
    void Recorded(std::uint64_t index, SetRecord record);
    void Dropped(std::uint64_t index);

    // Runs `work` on the thread after everything handed over before it; what it throws is
    // thrown here.
    void Call(const std::function<void(MediaCatalog&)>& work);
    // Marks an overwritten set as gone (false: it is unknown) and takes back the rows of files
    // kept from it. The mark stays when the run's rows are abandoned.
    bool SetGone(double setDate, const std::string& text);
    // The rows left and the run's own row, committed; the run's id. Throws RunError.
    std::int64_t Commit(const RunRecord& run, std::uint64_t carried);

  private:
    struct Item {
        enum class Kind { Listed, Carried, Recorded, Dropped, Task } kind;
        ListedFile file;
        TapeStand stand;
        std::uint64_t index = 0;
        SetRecord record;
        std::function<void()> task;
    };

    void Push(Item item, bool wake);
    void Run();
    void Handle(Item& item);
    void Abandon();

    MediaCatalog& db_;
    LiveRunRows rows_;
    std::string failure_; // why the run's rows were abandoned (thread only)
    std::vector<std::pair<double, std::string>> goneInRun_; // marks inside the open run

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> queue_;
    bool ready_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace reelkeep
