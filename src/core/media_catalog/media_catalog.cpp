/*
 * Keeps backup runs in an SQLite database: sets, their tapes, their runs, and for each run a tree
 * of files packed into pages by path bucket. AddRun stores a run's encoded pages and its rows in
 * one transaction. Readers pick runs by SQL, decode their pages and find the date and set behind a
 * file through the run id in its version. A version that names the tree's own run was stored by
 * that run; another id means the file was kept from there. A second connection on a thread copies
 * the log, and is joined before AddRun writes and before the catalog closes.
 */
#include "media_catalog/media_catalog.h"

#include "common/errors.h"
#include "media_catalog/run_pages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <sqlite3.h>

namespace reelkeep {
namespace {

// Version 2. A run's tree (every file it saw, stored or kept from an earlier run) is kept in
// pages of a hundred or two files, one per bucket of paths (run_pages.h): the state of any date
// is one run's pages, a path's versions a page lookup per run. Run ids are never given twice (meta's
// 'last_run' remembers the highest), so a page's reference to a run a scan forgot never comes to
// mean another run.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sets(
    id INTEGER PRIMARY KEY, set_date REAL NOT NULL, text TEXT NOT NULL,
    gone INTEGER NOT NULL DEFAULT 0, UNIQUE(set_date, text));
CREATE TABLE IF NOT EXISTS tapes(
    set_id INTEGER NOT NULL, number INTEGER NOT NULL, label TEXT NOT NULL DEFAULT '',
    PRIMARY KEY(set_id, number)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS runs(
    id INTEGER PRIMARY KEY, set_id INTEGER NOT NULL, run_date REAL NOT NULL, job TEXT NOT NULL,
    level TEXT NOT NULL, base_run INTEGER NOT NULL DEFAULT 0, complete INTEGER NOT NULL,
    files INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS runs_job ON runs(job, run_date);
CREATE TABLE IF NOT EXISTS run_pages(
    run_id INTEGER NOT NULL, bucket INTEGER NOT NULL, buckets INTEGER NOT NULL,
    data BLOB NOT NULL, PRIMARY KEY(run_id, bucket));
)sql";

// Owns one prepared statement and finalizes it at the end of its scope. Parameters count from 1
// and columns from 0, as in SQLite. A statement that is to run again needs Reset first, as SQLite
// refuses new bindings while it is still stepping through rows.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw RunError(std::string("The media catalog cannot run a query: ") +
                           sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, std::int64_t value) {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& Bind(int i, double value) {
        sqlite3_bind_double(stmt_, i, value);
        return *this;
    }
    Statement& Bind(int i, const std::string& value) {
        sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // The bytes stand until the statement is reset or bound again.
    Statement& BindBlob(int i, std::string_view value) {
        sqlite3_bind_blob(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& BindNull(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // True while a row stands.
    bool Step() {
        const int result = sqlite3_step(stmt_);
        if (result == SQLITE_ROW) return true;
        if (result != SQLITE_DONE)
            throw RunError(std::string("The media catalog failed: ") + sqlite3_errmsg(db_));
        return false;
    }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        // The text is fetched before its length: this call may convert the value to UTF-8, and
        // sqlite3_column_bytes then counts the converted bytes. A NULL column gives an empty
        // string.
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    // The view points into SQLite's memory and ends with the next Step or Reset, so callers decode
    // it before they go on.
    std::string_view Blob(int column) const {
        const void* bytes = sqlite3_column_blob(stmt_, column);
        return bytes ? std::string_view(static_cast<const char*>(bytes),
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                     : std::string_view();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// RunOf reads these by position: a column added or moved here has to move there too. Queries that
// use the list must name the tables r and s.
constexpr const char* kRunColumns =
    "r.id, r.set_id, s.set_date, s.text, r.run_date, r.job, r.level, r.base_run, r.complete, "
    "s.gone, r.files";

RunRow RunOf(const Statement& q) {
    RunRow run;
    run.id = q.Int(0);
    run.setId = q.Int(1);
    run.setDate = q.Real(2);
    run.setText = q.Text(3);
    run.runDate = q.Real(4);
    run.job = q.Text(5);
    // A level text that ParseLevel does not know counts as Full.
    run.level = ParseLevel(q.Text(6)).value_or(BackupLevel::Full);
    run.baseRun = q.Int(7);
    run.complete = q.Int(8) != 0;
    run.gone = q.Int(9) != 0;
    run.files = q.Int(10);
    return run;
}

// What a version's run says of it: the run's date and its set.
struct RunPlace {
    double runDate = 0;
    double setDate = 0;
    std::string setText;
    bool gone = false;
};
using RunPlaces = std::unordered_map<std::int64_t, RunPlace>;

// Loads the runs at once so that finding the set of each file in a tree costs a map lookup, not a
// query.
RunPlaces PlacesOfRuns(sqlite3* db) {
    Statement q(db, "SELECT r.id, r.run_date, s.set_date, s.text, s.gone FROM runs r JOIN sets s "
                    "ON s.id = r.set_id");
    RunPlaces places;
    while (q.Step())
        places[q.Int(0)] = {q.Real(1), q.Real(2), q.Text(3), q.Int(4) != 0};
    return places;
}

// The version a tree file points at, as a row; nothing when its run is no longer known.
std::optional<VersionRow> VersionOf(TreeFile&& file, const RunPlaces& places) {
    const auto at = places.find(file.version.run);
    if (at == places.end()) return std::nullopt;
    VersionRow row;
    row.path = std::move(file.path);
    row.runId = file.version.run;
    row.stamp = file.stamp;
    row.tape = file.version.tape;
    row.block = file.version.block;
    row.crc = file.version.crc;
    row.setDate = at->second.setDate;
    row.setText = at->second.setText;
    row.runDate = at->second.runDate;
    row.gone = at->second.gone;
    return row;
}

// Finds a path in the pages of one run after another, with the statements prepared once.
class PageLookup {
  public:
    // WriteTree gives each page of a run the same bucket count, so one row is enough to learn it.
    explicit PageLookup(sqlite3* db)
        : buckets_(db, "SELECT buckets FROM run_pages WHERE run_id = ? LIMIT 1"),
          page_(db, "SELECT data FROM run_pages WHERE run_id = ? AND bucket = ?") {}

    // The page of run `run`'s tree that holds `path` where the run has it, and its bucket
    // (-1: the run has no pages).
    std::vector<TreeFile> PageOf(std::int64_t run, const std::string& path,
                                 std::int64_t& bucket) {
        buckets_.Bind(1, run);
        // The bucket depends on how many the run's tree was split into, so the same path can fall
        // into different buckets in two runs.
        bucket = buckets_.Step() ? BucketOfPath(path, buckets_.Int(0)) : -1;
        buckets_.Reset();
        std::vector<TreeFile> page;
        if (bucket < 0) return page;
        page_.Bind(1, run).Bind(2, bucket);
        if (page_.Step()) page = DecodeRunPage(page_.Blob(0), run);
        page_.Reset();
        return page;
    }

    // The file `path` of run `run`'s tree.
    std::optional<TreeFile> Find(std::int64_t run, const std::string& path) {
        std::int64_t bucket = 0;
        for (TreeFile& file : PageOf(run, path, bucket))
            if (file.path == path) return std::move(file);
        return std::nullopt;
    }

  private:
    Statement buckets_;
    Statement page_;
};

// Every file of run `run`'s tree, a page after another.
template <typename Each>
void ForEachFileOfRun(sqlite3* db, std::int64_t run, const Each& each) {
    Statement q(db, "SELECT data FROM run_pages WHERE run_id = ?");
    q.Bind(1, run);
    while (q.Step())
        for (TreeFile& file : DecodeRunPage(q.Blob(0), run))
            each(file);
}

// The runs of a set, newest first: all of the set `text` names, or without it those of any text
// no later than `runDate`.
std::vector<std::pair<std::int64_t, double>> RunsOfSet(sqlite3* db, double setDate,
                                                       const std::string* text,
                                                       double runDate) {
    // Parameter 2 is the set's text in one form and the latest run date in the other. Runs of the
    // same date are ordered by id, the higher one first.
    Statement q(db, text ? "SELECT r.id, r.run_date FROM runs r JOIN sets s ON s.id = r.set_id "
                           "WHERE s.set_date = ?1 AND s.text = ?2 ORDER BY r.run_date DESC, "
                           "r.id DESC"
                         : "SELECT r.id, r.run_date FROM runs r JOIN sets s ON s.id = r.set_id "
                           "WHERE s.set_date = ?1 AND r.run_date <= ?2 ORDER BY r.run_date "
                           "DESC, r.id DESC");
    q.Bind(1, setDate);
    if (text)
        q.Bind(2, *text);
    else
        q.Bind(2, runDate);
    std::vector<std::pair<std::int64_t, double>> runs;
    while (q.Step())
        runs.emplace_back(q.Int(0), q.Real(1));
    return runs;
}

} // namespace

const char* LevelName(BackupLevel level) {
    switch (level) {
    case BackupLevel::Differential:
        return "Differential";
    case BackupLevel::Incremental:
        return "Incremental";
    default:
        return "Full";
    }
}

std::optional<BackupLevel> ParseLevel(const std::string& text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "full") return BackupLevel::Full;
    if (lower == "differential") return BackupLevel::Differential;
    if (lower == "incremental") return BackupLevel::Incremental;
    return std::nullopt;
}

// Opens or creates the database and brings its tables up to date. The connection is opened without
// a mutex (NOMUTEX), so two threads must not use it at once.
std::unique_ptr<MediaCatalog> MediaCatalog::Open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<MediaCatalog> catalog(new MediaCatalog(db, path));
    try {
        // A reader (the window) and a run may meet: wait for each other a while.
        sqlite3_busy_timeout(db, 10000);
        // A run's pages are rows of some ten thousand bytes: large database pages hold one
        // without a chain of overflow pages. Only a new database takes the size.
        catalog->Exec("PRAGMA page_size=65536");
        // Comes after the page size, which SQLite can no longer change once the database is in WAL
        // mode. With WAL, readers go on while a run is written; synchronous=NORMAL leaves the disk
        // flush to checkpoints, so a power cut can lose the last commits but does not corrupt the
        // database.
        catalog->Exec("PRAGMA journal_mode=WAL");
        catalog->Exec("PRAGMA synchronous=NORMAL");
        catalog->Exec("PRAGMA foreign_keys=OFF");
        // Takes the write lock before looking at the schema: of two programs that open a new or
        // old database together, the second waits and then finds the work done.
        catalog->Exec("BEGIN IMMEDIATE");
        catalog->Exec(kSchema);
        std::optional<int> found;
        {
            // The inner scope finalizes the query before MoveTreesIntoPages drops tables, which
            // SQLite refuses while a read is still under way.
            Statement version(db, "SELECT value FROM meta WHERE key='schema'");
            if (version.Step()) found = std::stoi(version.Text(0));
        }
        if (found && *found > kMediaCatalogSchema) {
            catalog->Exec("ROLLBACK");
            error = "it was written by a newer version (schema " + std::to_string(*found) + ")";
            return nullptr;
        }
        if (found && *found < 2) catalog->MoveTreesIntoPages();
        // A new database has no number, and an empty optional differs from any number, so the
        // number is written here as well as after a move from version 1.
        if (found != kMediaCatalogSchema) {
            Statement set(db, "INSERT OR REPLACE INTO meta(key, value) VALUES('schema', ?)");
            set.Bind(1, std::to_string(kMediaCatalogSchema));
            set.Step();
        }
        catalog->Exec("COMMIT");
    } catch (const std::exception& failure) {
        // A transaction still open here is rolled back when `catalog` closes the connection, so a
        // half-done move leaves the old tables as they were.
        error = failure.what();
        return nullptr;
    }
    return catalog;
}

MediaCatalog::~MediaCatalog() {
    // The thread has to be joined first: destroying a std::thread that is still joinable ends the
    // program.
    WaitForCheckpoint();
    sqlite3_close(db_);
}

void MediaCatalog::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw RunError("The media catalog failed: " + text);
    }
}

// `where` is everything after the join, ORDER BY and LIMIT included, and becomes SQL as it stands,
// so pass fixed text. A '?' in it is the sign that `date` is to be bound.
std::vector<RunRow> MediaCatalog::QueryRuns(const std::string& where, double date) {
    const std::string sql = std::string("SELECT ") + kRunColumns +
                            " FROM runs r JOIN sets s ON s.id = r.set_id " + where;
    Statement q(db_, sql.c_str());
    if (where.find('?') != std::string::npos) q.Bind(1, date);
    std::vector<RunRow> runs;
    while (q.Step())
        runs.push_back(RunOf(q));
    return runs;
}

// Incomplete runs and runs of gone sets are passed over. With `fullOnly` false the newest run of
// any level wins; of two with the same date, the one with the higher id.
std::optional<RunRow> MediaCatalog::LastRun(const std::string& job, bool fullOnly) {
    const std::string sql = std::string("SELECT ") + kRunColumns +
                            " FROM runs r JOIN sets s ON s.id = r.set_id WHERE r.job = ? AND "
                            "r.complete = 1 AND s.gone = 0" +
                            (fullOnly ? " AND r.level = 'Full'" : "") +
                            " ORDER BY r.run_date DESC, r.id DESC LIMIT 1";
    Statement q(db_, sql.c_str());
    q.Bind(1, job);
    if (!q.Step()) return std::nullopt;
    return RunOf(q);
}

// Looks for the run that stored the file in a set of `setDate`, from the newest run not after
// `runDate` back. A run that merely kept the file is skipped, since its version carries another
// run's id. With runs 5, 7 and 9, where 9 kept what 7 stored, the search ends at 7.
std::optional<TreeFile> MediaCatalog::KeptVersion(const std::string& path, double setDate,
                                                  double runDate, const FileStamp& stamp) {
    PageLookup lookup(db_);
    for (const auto& [run, date] : RunsOfSet(db_, setDate, nullptr, runDate)) {
        std::int64_t bucket = 0;
        std::vector<TreeFile> page = lookup.PageOf(run, path, bucket);
        const auto file = std::find_if(page.begin(), page.end(),
                                       [&path](const TreeFile& one) { return one.path == path; });
        if (file == page.end() || file->version.run != run) continue;
        if (file->stamp.mtime == 0) {
            // A set written without run lists does not know the file's times: its page learns
            // them now.
            file->stamp = stamp;
            // `bytes` must outlive the Step below, as BindBlob makes no copy. Only this run's page
            // learns the stamp; pages of other runs that keep the version have their own.
            const std::string bytes = EncodeRunPage(page);
            Statement write(db_, "UPDATE run_pages SET data = ? WHERE run_id = ? AND bucket = ?");
            write.BindBlob(1, bytes).Bind(2, run).Bind(3, bucket).Step();
        }
        return *file;
    }
    return std::nullopt;
}

// Unlike LastRun this also finds incomplete runs and those of gone sets. The date is compared
// exactly, so it has to be the very value that was stored.
std::optional<RunRow> MediaCatalog::RunAt(const std::string& job, double runDate) {
    const std::string sql = std::string("SELECT ") + kRunColumns +
                            " FROM runs r JOIN sets s ON s.id = r.set_id WHERE r.job = ? AND "
                            "r.run_date = ? ORDER BY r.id DESC LIMIT 1";
    Statement q(db_, sql.c_str());
    q.Bind(1, job).Bind(2, runDate);
    if (!q.Step()) return std::nullopt;
    return RunOf(q);
}

// Files of gone sets stay in the tree with their flag set, while a file whose run was forgotten is
// left out, as its set is no longer known.
BaseTree MediaCatalog::TreeOfRun(std::int64_t runId) {
    const RunPlaces places = PlacesOfRuns(db_);
    BaseTree tree;
    ForEachFileOfRun(db_, runId, [&](TreeFile& file) {
        const auto at = places.find(file.version.run);
        if (at == places.end()) return;
        tree[std::move(file.path)] = {file.stamp, file.version, at->second.gone,
                                      at->second.setDate};
    });
    return tree;
}

MediaCatalog::MediaCatalog(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

std::int64_t MediaCatalog::AddRun(const RunRecord& run) {
    // The kept files, then the stored ones: a path in both keeps the stored version.
    const std::size_t kept = run.kept.size();
    // With 3 kept and 2 stored files, indexes 0 to 2 read `kept`, and 3 and 4 read stored[0] and
    // stored[1]. The run has no id yet, so stored files carry run 0; readers hand the run's id to
    // DecodeRunPage along with the page.
    return AddRun(run, static_cast<std::int64_t>(run.stored.size()),
                  EncodeRunPages(kept + run.stored.size(), [&run, kept](std::size_t i,
                                                                         PageFile& page) {
                      if (i < kept) {
                          const TreeFile& file = run.kept[i];
                          page = {file.path, file.stamp, file.version};
                      } else {
                          const RunRecord::Stored& file = run.stored[i - kept];
                          page = {file.path, file.stamp, {0, file.tape, file.block, file.crc}};
                      }
                      return true;
                  }));
}

std::int64_t MediaCatalog::AddRun(const RunRecord& run, std::int64_t stored,
                                  const RunPages& tree) {
    // SQLite can start the log over only when all of it is copied, so a copy under way is let
    // finish before more is written.
    WaitForCheckpoint();
    Exec("BEGIN IMMEDIATE");
    try {
        // The write lock is held from here to the commit: no other writer takes this id.
        Statement next(db_, "SELECT MAX(COALESCE((SELECT MAX(id) FROM runs), 0), "
                            "COALESCE((SELECT CAST(value AS INTEGER) FROM meta WHERE key = "
                            "'last_run'), 0)) + 1");
        // With 7 as the highest run left and 9 in 'last_run', because 8 and 9 were forgotten, the
        // new id is 10. In an empty catalog both sides are 0 and the id is 1.
        next.Step();
        const std::int64_t id = next.Int(0);
        WriteTree(id, tree);

        std::int64_t setId = 0;
        {
            Statement find(db_, "SELECT id FROM sets WHERE set_date = ? AND text = ?");
            find.Bind(1, run.setDate).Bind(2, run.setText);
            if (find.Step()) {
                setId = find.Int(0);
                // Written again (a new set on a tape that held this date) or appended to.
                Statement back(db_, "UPDATE sets SET gone = 0 WHERE id = ?");
                back.Bind(1, setId).Step();
            } else {
                Statement add(db_, "INSERT INTO sets(set_date, text) VALUES(?, ?)");
                add.Bind(1, run.setDate).Bind(2, run.setText).Step();
                setId = sqlite3_last_insert_rowid(db_);
            }
        }
        {
            Statement tape(db_, "INSERT OR IGNORE INTO tapes(set_id, number) VALUES(?, ?)");
            // Numbers the set already has are ignored, so an append that ends on tape 3 of a set
            // with tapes 1 and 2 adds only 3 and leaves the other labels alone.
            for (int number = 1; number <= run.tapes; ++number) {
                tape.Bind(1, setId).Bind(2, std::int64_t{number}).Step();
                tape.Reset();
            }
        }
        Statement add(db_, "INSERT INTO runs(id, set_id, run_date, job, level, base_run, "
                           "complete, files) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        add.Bind(1, id)
            .Bind(2, setId)
            .Bind(3, run.runDate)
            .Bind(4, run.job)
            .Bind(5, std::string(LevelName(run.level)))
            .Bind(6, run.baseRun)
            .Bind(7, std::int64_t{run.complete ? 1 : 0})
            .Bind(8, stored)
            .Step();
        // Part of the same transaction as the run, so that the run and the mark go in together or
        // not at all.
        RememberLastRun(id);
        Exec("COMMIT");
        return id;
    } catch (...) {
        // Not through Exec, which would throw on a failed rollback and replace the error that led
        // here.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Overwrites the mark without comparing, so `id` must be the highest yet.
void MediaCatalog::RememberLastRun(std::int64_t id) {
    Statement last(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('last_run', ?)");
    last.Bind(1, std::to_string(id)).Step();
}

// Runs inside the caller's transaction. The page bytes are bound without a copy, so `tree` has to
// stay unchanged until the last Step.
void MediaCatalog::WriteTree(std::int64_t id, const RunPages& tree) {
    Statement page(db_, "INSERT INTO run_pages(run_id, bucket, buckets, data) VALUES(?, ?, ?, ?)");
    for (const RunPage& written : tree.pages) {
        page.Bind(1, id).Bind(2, written.bucket).Bind(3, tree.buckets).BindBlob(4, written.bytes);
        page.Step();
        page.Reset();
    }
}

// Rebuilds the trees of a version 1 database, which had one row per file, as pages. Open calls it
// within its transaction, so the old tables go only if the new pages are committed too.
void MediaCatalog::MoveTreesIntoPages() {
    std::vector<std::int64_t> runs;
    {
        Statement q(db_, "SELECT id FROM runs ORDER BY id");
        while (q.Step())
            runs.push_back(q.Int(0));
    }
    Statement q(db_, "SELECT p.path, v.size, v.mtime, v.ctime, v.run_id, v.tape, v.block, v.crc "
                     "FROM tree t JOIN versions v ON v.id = t.version_id JOIN paths p ON p.id = "
                     "t.path_id WHERE t.run_id = ?");
    for (const std::int64_t run : runs) {
        std::vector<TreeFile> files;
        q.Bind(1, run);
        while (q.Step()) {
            TreeFile file{q.Text(0), {q.Int(1), q.Int(2), q.Int(3)}, {}};
            file.version = {q.Int(4), static_cast<int>(q.Int(5)), q.Int(6), std::nullopt};
            // A NULL checksum stays empty and is not turned into 0, which would pass for a real
            // one.
            if (!q.IsNull(7)) file.version.crc = static_cast<std::uint32_t>(q.Int(7));
            files.push_back(std::move(file));
        }
        q.Reset();
        WriteTree(run, EncodeRunPages(files.size(), [&files](std::size_t i, PageFile& page) {
                      page = {files[i].path, files[i].stamp, files[i].version};
                      return true;
                  }));
    }
    if (!runs.empty()) RememberLastRun(runs.back());
    Exec("DROP TABLE tree");
    Exec("DROP TABLE versions");
    Exec("DROP TABLE paths");
}

// From here the log grows until Checkpoint is called: neither a commit nor closing this connection
// copies it into the database, so neither waits for that work.
void MediaCatalog::KeepCheckpointsForLater() {
    Exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void MediaCatalog::Checkpoint() {
    WaitForCheckpoint();
    // Passive: copies what no reader still needs; the log then starts again at its beginning
    // with the next write, so it holds about one run at most. It is mostly waiting for the
    // disk: a connection of its own does it on a thread of its own.
    const auto copy = [](sqlite3* db) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    };
    try {
        // The thread gets its own copy of the path and touches no member: `db_` has no mutex and
        // may be in use meanwhile. What it does not copy stays readable in the log for a later
        // checkpoint.
        checkpoint_ = std::thread([path = path_, copy] {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) == SQLITE_OK) {
                sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                // A first read finds the log: until then the connection knows none to copy.
                sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
                copy(db);
            }
            sqlite3_close(db);
        });
    } catch (const std::system_error&) {
        copy(db_);
    }
}

void MediaCatalog::WaitForCheckpoint() {
    // After a join the thread is no longer joinable, so calling this twice, or with no checkpoint
    // started, does nothing.
    if (checkpoint_.joinable()) checkpoint_.join();
}

// Only the flag changes; runs and pages stay, so history can still show the versions as gone. The
// result is true again for a set already marked, because SQLite counts matched rows even when the
// value stays the same.
bool MediaCatalog::MarkSetGone(double setDate, const std::string& text) {
    Statement q(db_, "UPDATE sets SET gone = 1 WHERE set_date = ? AND text = ?");
    q.Bind(1, setDate).Bind(2, text).Step();
    return sqlite3_changes(db_) > 0;
}

// Incomplete runs count too. MAX over no rows still gives one row, holding NULL, which is why the
// null check is needed.
std::optional<double> MediaCatalog::LastRunOfSet(double setDate, const std::string& text) {
    Statement q(db_, "SELECT MAX(r.run_date) FROM runs r JOIN sets s ON s.id = r.set_id WHERE "
                     "s.set_date = ? AND s.text = ?");
    q.Bind(1, setDate).Bind(2, text);
    if (!q.Step() || q.IsNull(0)) return std::nullopt;
    return q.Real(0);
}

// A set that is not known changes nothing. Trees of other runs may still refer to the deleted
// runs; VersionOf and TreeOfRun leave such files out.
void MediaCatalog::ForgetSet(double setDate, const std::string& text) {
    Exec("BEGIN IMMEDIATE");
    try {
        Statement find(db_, "SELECT id FROM sets WHERE set_date = ? AND text = ?");
        find.Bind(1, setDate).Bind(2, text);
        if (find.Step()) {
            const std::int64_t id = find.Int(0);
            // Pages go before runs, because their delete finds the run ids through the runs table.
            for (const char* sql :
                 {"DELETE FROM run_pages WHERE run_id IN (SELECT id FROM runs WHERE set_id = ?1)",
                  "DELETE FROM runs WHERE set_id = ?1", "DELETE FROM tapes WHERE set_id = ?1",
                  "DELETE FROM sets WHERE id = ?1"}) {
                Statement q(db_, sql);
                q.Bind(1, id).Step();
            }
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Looks up one page per run, oldest run first, so versions come out by run date. A file stored by
// run 2, kept by 3 and stored again by 4 gives rows for 2 and 4. Versions on gone sets are
// included with their flag.
std::vector<VersionRow> MediaCatalog::History(const std::string& path) {
    const RunPlaces places = PlacesOfRuns(db_);
    std::vector<std::int64_t> runs;
    {
        Statement q(db_, "SELECT id FROM runs ORDER BY run_date, id");
        while (q.Step())
            runs.push_back(q.Int(0));
    }
    PageLookup lookup(db_);
    std::vector<VersionRow> rows;
    for (const std::int64_t run : runs) {
        std::optional<TreeFile> file = lookup.Find(run, path);
        // Each version is in the tree of the run that stored it.
        if (!file || file->version.run != run) continue;
        if (auto row = VersionOf(std::move(*file), places)) rows.push_back(std::move(*row));
    }
    return rows;
}

// Counts how many runs of the set stored each path. With runs of dates 10, 20 and 30, a path
// stored at 10 and 30 comes back with 30, and one stored only at 20 is left out.
std::unordered_map<std::string, double>
MediaCatalog::PathsStoredAgainInSet(double setDate, const std::string& text) {
    std::unordered_map<std::string, std::pair<int, double>> stored;
    for (const auto& [run, date] : RunsOfSet(db_, setDate, &text, 0))
        ForEachFileOfRun(db_, run, [&, run = run, date = date](TreeFile& file) {
            if (file.version.run != run) return;
            auto& [count, newest] = stored[file.path];
            ++count;
            newest = std::max(newest, date);
        });
    std::unordered_map<std::string, double> newest;
    for (auto& [path, seen] : stored)
        if (seen.first > 1) newest.emplace(path, seen.second);
    return newest;
}

std::vector<SetRow> MediaCatalog::Sets() {
    std::vector<SetRow> sets;
    std::map<std::int64_t, std::size_t> index;
    Statement q(db_, "SELECT s.id, s.set_date, s.text, s.gone, (SELECT MAX(number) FROM tapes t "
                     "WHERE t.set_id = s.id) FROM sets s ORDER BY s.set_date, s.id");
    while (q.Step()) {
        index[q.Int(0)] = sets.size();
        sets.push_back(
            {q.Int(0), q.Real(1), q.Text(2), q.Int(3) != 0, static_cast<int>(q.Int(4)), {}});
    }
    // Runs arrive oldest first and keep that order in each set. This is a second read: a set that
    // another program added in between is not in `index`, and its runs are skipped.
    for (RunRow& run : QueryRuns("ORDER BY r.run_date, r.id"))
        if (const auto at = index.find(run.setId); at != index.end())
            sets[at->second].runs.push_back(std::move(run));
    return sets;
}

// Decodes the pages of all runs, so the cost grows with the whole catalog; the set gives each path
// once and sorted. Without a wildcard the pattern matches as a plain part of the path.
std::vector<std::string> MediaCatalog::Find(const std::string& pattern) {
    const bool glob = pattern.find_first_of("*?[") != std::string::npos;
    // A pattern without a directory matches the last part of the path, in any directory.
    std::string like = pattern;
    if (glob && pattern.find('/') == std::string::npos) like = "*/" + pattern;
    std::set<std::string> paths;
    Statement q(db_, "SELECT run_id, data FROM run_pages");
    while (q.Step())
        for (TreeFile& file : DecodeRunPage(q.Blob(1), q.Int(0)))
            if (glob ? sqlite3_strglob(like.c_str(), file.path.c_str()) == 0
                     : file.path.find(like) != std::string::npos)
                paths.insert(std::move(file.path));
    return {paths.begin(), paths.end()};
}

// Puts together the files as they stood at `date`, merging the trees of the jobs. Gone sets are
// not filtered out.
std::vector<VersionRow> MediaCatalog::TreeAsOf(double date) {
    // For each job its newest complete run not later than the date.
    Statement chosen(db_, "SELECT (SELECT r2.id FROM runs r2 WHERE r2.job = j.job AND "
                          "r2.complete = 1 AND r2.run_date <= ?1 ORDER BY r2.run_date DESC, "
                          "r2.id DESC LIMIT 1) FROM (SELECT DISTINCT job FROM runs) j");
    chosen.Bind(1, date);
    std::vector<std::int64_t> runs;
    while (chosen.Step())
        if (!chosen.IsNull(0)) runs.push_back(chosen.Int(0));
    const RunPlaces places = PlacesOfRuns(db_);
    std::vector<VersionRow> rows;
    for (const std::int64_t run : runs)
        ForEachFileOfRun(db_, run, [&](TreeFile& file) {
            if (auto row = VersionOf(std::move(file), places)) rows.push_back(std::move(*row));
        });
    std::sort(rows.begin(), rows.end(), [](const VersionRow& a, const VersionRow& b) {
        // Jobs can overlap. With the newest first within a path, std::unique, which keeps the
        // first of equals, leaves that one: of versions from dates 10 and 15, the one of 15. The
        // date is that of the run that stored the version, not of the run whose tree was read.
        return a.path != b.path ? a.path < b.path : a.runDate > b.runDate;
    });
    rows.erase(
        std::unique(rows.begin(), rows.end(),
                    [](const VersionRow& a, const VersionRow& b) { return a.path == b.path; }),
        rows.end());
    return rows;
}

// Picks one run over all jobs, where TreeAsOf takes one for each job.
std::optional<RunRow> MediaCatalog::RunAsOf(double date) {
    auto runs = QueryRuns("WHERE r.complete = 1 AND r.run_date <= ? ORDER BY r.run_date DESC, "
                          "r.id DESC LIMIT 1",
                          date);
    if (runs.empty()) return std::nullopt;
    return runs.front();
}

} // namespace reelkeep
