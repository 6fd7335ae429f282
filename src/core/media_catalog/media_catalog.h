#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace reelkeep {

// The media catalog: one SQLite database of every tape set this machine wrote or scanned, the
// runs that wrote them, every file version they hold and the tree each run saw. It is a help,
// never a must: every tape restores without it. Written in WAL mode, one transaction per run,
// so a reader (the window) sees the last complete run while the next one writes, and a run
// killed half-way leaves the database as the run before left it.
//
// Dates are the program's day values (common/date_time.h); file times are nanoseconds since
// 1970 as stat gives them.

inline constexpr int kMediaCatalogSchema = 2;

// The file name of the database in the program directory.
inline constexpr const char* kMediaCatalogFileName = "reelkeep media.db";

enum class BackupLevel { Full, Differential, Incremental };
const char* LevelName(BackupLevel level);
// "Full", "Differential", "Incremental" (any case); nothing otherwise.
std::optional<BackupLevel> ParseLevel(const std::string& text);

// A file as the walk saw it.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime = 0; // ns
    std::int64_t ctime = 0; // ns
};

// One run that wrote (part of) a tape set.
struct RunRow {
    std::int64_t id = 0;
    std::int64_t setId = 0;
    double setDate = 0;
    std::string setText;
    double runDate = 0;
    std::string job;
    BackupLevel level = BackupLevel::Full;
    std::int64_t baseRun = 0; // 0: none
    bool complete = false;    // the run walked every source (not cancelled)
    bool gone = false;        // its set was overwritten
    std::int64_t files = 0;   // versions the run stored
};

// Where a version of a file is: the run that stored it, the tape (number in its set) its record
// begins on, the block of the record's header, and the record's checksum where it has one.
struct VersionPlace {
    std::int64_t run = 0;
    int tape = 0;
    std::int64_t block = 0;
    std::optional<std::uint32_t> crc;
};

// A file of a run's tree: its stamp as its version has it, and where that version is.
struct TreeFile {
    std::string path;
    FileStamp stamp;
    VersionPlace version;
};

// One stored version of a file, with the set and tape that hold it.
struct VersionRow {
    std::string path;
    std::int64_t runId = 0; // the run that stored it
    FileStamp stamp;
    int tape = 0;           // number in its set, where its record begins
    std::int64_t block = 0; // block of the record's header on that tape
    std::optional<std::uint32_t> crc;
    double setDate = 0;
    std::string setText;
    double runDate = 0;
    bool gone = false;
};

struct SetRow {
    std::int64_t id = 0;
    double setDate = 0;
    std::string text;
    bool gone = false;
    int tapes = 0; // highest tape number known
    std::vector<RunRow> runs;
};

// What a file of the base run's tree was, for deciding whether it changed since.
struct BaseFile {
    FileStamp stamp;
    VersionPlace version;
    bool gone = false;  // the version's set was overwritten: it must be stored again
    double setDate = 0; // of the set holding the version
};
using BaseTree = std::unordered_map<std::string, BaseFile>;

// What one run writes, collected while it runs and written in one transaction at its end.
struct RunRecord {
    double setDate = 0;
    std::string setText;
    int tapes = 0; // tapes of the set the run reached
    double runDate = 0;
    std::string job;
    BackupLevel level = BackupLevel::Full;
    std::int64_t baseRun = 0;
    bool complete = false;
    struct Stored {
        std::string path;
        FileStamp stamp;
        int tape = 0;
        std::int64_t block = 0;
        std::optional<std::uint32_t> crc;
        bool changedWhileSaved = false;
    };
    std::vector<Stored> stored;
    // Files of the tree kept from an earlier run: their version stays that run's.
    std::vector<TreeFile> kept;
};

struct RunPages;

class MediaCatalog {
  public:
    // Opens (creating) the database at `path`; nothing with `error` set when it cannot be
    // opened or its schema is newer than this program knows.
    static std::unique_ptr<MediaCatalog> Open(const std::string& path, std::string& error);
    ~MediaCatalog();
    MediaCatalog(const MediaCatalog&) = delete;
    MediaCatalog& operator=(const MediaCatalog&) = delete;

    // The newest complete run of `job` whose set is not gone; only full ones when `fullOnly`.
    std::optional<RunRow> LastRun(const std::string& job, bool fullOnly);
    // The newest version of `path` in the set of `setDate` saved no later than `runDate`: the
    // version a run kept; its stamp is filled in where the set's scan did not know it.
    std::optional<TreeFile> KeptVersion(const std::string& path, double setDate, double runDate,
                                        const FileStamp& stamp);
    // The run of `job` begun at `runDate`.
    std::optional<RunRow> RunAt(const std::string& job, double runDate);
    // The tree `runId` saw, by path.
    BaseTree TreeOfRun(std::int64_t runId);

    // Writes a run, its tree, set and tapes in one transaction; its id. Throws RunError.
    std::int64_t AddRun(const RunRecord& run);
    // The same with the tree's pages made already (run_pages.h), of which `stored` versions the
    // run stored; `run`'s own files are not looked at.
    std::int64_t AddRun(const RunRecord& run, std::int64_t stored, const RunPages& tree);

    // A backup's connection: its commits and its closing leave the write-ahead log as it is, so
    // copying the log into the database stays off the run's path; Checkpoint begins it
    // (without waiting for readers) at a moment of the caller's choosing, on a thread of its
    // own; the next run written, and the closing, wait for it.
    void KeepCheckpointsForLater();
    void Checkpoint();

    // A set written over on tape: history no longer points at it. False when it is unknown.
    bool MarkSetGone(double setDate, const std::string& text);
    // The start of the newest run written to a set; nothing when the set is unknown.
    std::optional<double> LastRunOfSet(double setDate, const std::string& text);
    // Forgets what is known of a set (before a scan reads it again).
    void ForgetSet(double setDate, const std::string& text);

    // Every version of `path`, oldest first.
    std::vector<VersionRow> History(const std::string& path);
    // The paths that runs of the set (appended generations) stored more than once, each with
    // the date of the newest run that stored it.
    std::unordered_map<std::string, double> PathsStoredAgainInSet(double setDate,
                                                                  const std::string& text);
    // Sets with their runs, oldest first.
    std::vector<SetRow> Sets();
    // Paths matching a GLOB pattern (or containing the text), each once, sorted.
    std::vector<std::string> Find(const std::string& pattern);
    // Every file as it was at `date`: for each job the newest complete run not later than
    // `date`, its tree; a path in several jobs' trees comes from the newest version. Sorted by
    // path. Versions in gone sets are included, marked.
    std::vector<VersionRow> TreeAsOf(double date);
    // The newest run not later than `date` of any job (for saying which moment a tree is).
    std::optional<RunRow> RunAsOf(double date);

  private:
    MediaCatalog(sqlite3* db, std::string path);
    void WaitForCheckpoint();
    void Exec(const char* sql);
    std::vector<RunRow> QueryRuns(const std::string& where, double date = 0);
    // Writes the pages of run `id`'s tree.
    void WriteTree(std::int64_t id, const RunPages& tree);
    // Turns the tables of schema 1 (a row per version and per tree file) into run pages.
    void MoveTreesIntoPages();
    // Keeps `id` as the highest run id ever given.
    void RememberLastRun(std::int64_t id);

    sqlite3* db_;
    std::string path_;
    std::thread checkpoint_;
};

} // namespace reelkeep
