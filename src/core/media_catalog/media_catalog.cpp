#include "media_catalog/media_catalog.h"

#include "common/errors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sqlite3.h>

namespace reelkeep {
namespace {

// Version 1. A run's tree is a row per file it saw (stored or kept from its base), so the state
// of any date is one run's rows, found through the primary key.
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
CREATE TABLE IF NOT EXISTS paths(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS versions(
    id INTEGER PRIMARY KEY, path_id INTEGER NOT NULL, run_id INTEGER NOT NULL,
    size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,
    tape INTEGER NOT NULL, block INTEGER NOT NULL, crc INTEGER);
CREATE INDEX IF NOT EXISTS versions_path ON versions(path_id);
CREATE TABLE IF NOT EXISTS tree(
    run_id INTEGER NOT NULL, path_id INTEGER NOT NULL, version_id INTEGER NOT NULL,
    PRIMARY KEY(run_id, path_id)) WITHOUT ROWID;
)sql";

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
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    sqlite3_stmt* get() { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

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
    run.level = ParseLevel(q.Text(6)).value_or(BackupLevel::Full);
    run.baseRun = q.Int(7);
    run.complete = q.Int(8) != 0;
    run.gone = q.Int(9) != 0;
    run.files = q.Int(10);
    return run;
}

constexpr const char* kVersionColumns =
    "p.path, v.id, v.run_id, v.size, v.mtime, v.ctime, v.tape, v.block, v.crc, s.set_date, "
    "s.text, r.run_date, s.gone";

VersionRow VersionOf(const Statement& q) {
    VersionRow row;
    row.path = q.Text(0);
    row.id = q.Int(1);
    row.runId = q.Int(2);
    row.stamp = {q.Int(3), q.Int(4), q.Int(5)};
    row.tape = static_cast<int>(q.Int(6));
    row.block = q.Int(7);
    if (!q.IsNull(8)) row.crc = static_cast<std::uint32_t>(q.Int(8));
    row.setDate = q.Real(9);
    row.setText = q.Text(10);
    row.runDate = q.Real(11);
    row.gone = q.Int(12) != 0;
    return row;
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

std::unique_ptr<MediaCatalog> MediaCatalog::Open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<MediaCatalog> catalog(new MediaCatalog(db));
    try {
        // A reader (the window) and a run may meet: wait for each other a while.
        sqlite3_busy_timeout(db, 10000);
        catalog->Exec("PRAGMA journal_mode=WAL");
        catalog->Exec("PRAGMA synchronous=NORMAL");
        catalog->Exec("PRAGMA foreign_keys=OFF");
        // A run's rows touch much of the path index: 64 MiB of pages stay in memory.
        catalog->Exec("PRAGMA cache_size=-65536");
        catalog->Exec("BEGIN IMMEDIATE");
        catalog->Exec(kSchema);
        Statement version(db, "SELECT value FROM meta WHERE key='schema'");
        if (version.Step()) {
            const int found = std::stoi(version.Text(0));
            if (found > kMediaCatalogSchema) {
                catalog->Exec("ROLLBACK");
                error = "it was written by a newer version (schema " + std::to_string(found) + ")";
                return nullptr;
            }
        } else {
            Statement set(db, "INSERT INTO meta(key, value) VALUES('schema', ?)");
            set.Bind(1, std::to_string(kMediaCatalogSchema));
            set.Step();
        }
        catalog->Exec("COMMIT");
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
    return catalog;
}

MediaCatalog::~MediaCatalog() {
    AbandonRun();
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

std::optional<RunRecord::Kept> MediaCatalog::KeptVersion(const std::string& path, double setDate,
                                                         double runDate, const FileStamp& stamp) {
    Statement q(db_, "SELECT v.path_id, v.id, v.mtime FROM paths p JOIN versions v ON v.path_id = "
                     "p.id JOIN runs r ON r.id = v.run_id JOIN sets s ON s.id = r.set_id WHERE "
                     "p.path = ? AND s.set_date = ? AND r.run_date <= ? ORDER BY r.run_date "
                     "DESC, v.id DESC LIMIT 1");
    q.Bind(1, path).Bind(2, setDate).Bind(3, runDate);
    if (!q.Step()) return std::nullopt;
    const RunRecord::Kept kept{q.Int(0), q.Int(1)};
    if (q.Int(2) == 0) {
        // A set written without run lists does not know the file's times.
        Statement fill(db_, "UPDATE versions SET size = ?, mtime = ?, ctime = ? WHERE id = ?");
        fill.Bind(1, stamp.size).Bind(2, stamp.mtime).Bind(3, stamp.ctime).Bind(4, kept.versionId);
        fill.Step();
    }
    return kept;
}

std::optional<RunRow> MediaCatalog::RunAt(const std::string& job, double runDate) {
    const std::string sql = std::string("SELECT ") + kRunColumns +
                            " FROM runs r JOIN sets s ON s.id = r.set_id WHERE r.job = ? AND "
                            "r.run_date = ? ORDER BY r.id DESC LIMIT 1";
    Statement q(db_, sql.c_str());
    q.Bind(1, job).Bind(2, runDate);
    if (!q.Step()) return std::nullopt;
    return RunOf(q);
}

BaseTree MediaCatalog::TreeOfRun(std::int64_t runId) {
    Statement q(db_, "SELECT p.path, t.path_id, t.version_id, v.size, v.mtime, v.ctime, s.gone, "
                     "s.set_date "
                     "FROM tree t JOIN paths p ON p.id = t.path_id JOIN versions v ON v.id = "
                     "t.version_id JOIN runs r ON r.id = v.run_id JOIN sets s ON s.id = "
                     "r.set_id WHERE t.run_id = ?");
    q.Bind(1, runId);
    BaseTree tree;
    while (q.Step()) {
        BaseFile& file = tree[q.Text(0)];
        file.pathId = q.Int(1);
        file.versionId = q.Int(2);
        file.stamp = {q.Int(3), q.Int(4), q.Int(5)};
        file.gone = q.Int(6) != 0;
        file.setDate = q.Real(7);
    }
    return tree;
}

struct MediaCatalog::RunStatements {
    explicit RunStatements(sqlite3* db)
        : insertPath(db, "INSERT INTO paths(path) VALUES(?)"),
          selectPath(db, "SELECT id FROM paths WHERE path = ?"),
          version(db, "INSERT INTO versions(path_id, run_id, size, mtime, ctime, tape, block, "
                      "crc) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"),
          tree(db, "INSERT OR REPLACE INTO tree(run_id, path_id, version_id) VALUES(?, ?, ?)") {}
    Statement insertPath;
    Statement selectPath;
    Statement version;
    Statement tree;
};

MediaCatalog::MediaCatalog(sqlite3* db) : db_(db) {}

void MediaCatalog::BeginRun() {
    if (runId_ != 0) throw RunError("The media catalog failed: a run is open already");
    Exec("BEGIN IMMEDIATE");
    try {
        // The write lock is held from here to the commit: no other writer takes this id.
        Statement next(db_, "SELECT COALESCE(MAX(id), 0) + 1 FROM runs");
        next.Step();
        const std::int64_t id = next.Int(0);
        run_ = std::make_unique<RunStatements>(db_);
        runId_ = id;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

MediaCatalog::AddedVersion MediaCatalog::AddVersion(const RunRecord::Stored& file,
                                                    std::int64_t pathId) {
    AddedVersion added;
    added.pathId = pathId;
    // The path stands until the statement is reset: SQLite need not copy it.
    const auto bindPath = [&file](Statement& q) {
        sqlite3_bind_text(q.get(), 1, file.path.data(), static_cast<int>(file.path.size()),
                          SQLITE_STATIC);
        return &q;
    };
    if (added.pathId == 0) {
        Statement& select = *bindPath(run_->selectPath);
        if (select.Step()) added.pathId = select.Int(0);
        select.Reset();
    }
    if (added.pathId == 0) {
        bindPath(run_->insertPath)->Step();
        run_->insertPath.Reset();
        added.pathId = sqlite3_last_insert_rowid(db_);
        added.newPath = true;
    }
    Statement& version = run_->version;
    version.Bind(1, added.pathId)
        .Bind(2, runId_)
        .Bind(3, file.stamp.size)
        .Bind(4, file.stamp.mtime)
        .Bind(5, file.stamp.ctime)
        .Bind(6, std::int64_t{file.tape})
        .Bind(7, file.block);
    if (file.crc)
        version.Bind(8, std::int64_t{*file.crc});
    else
        version.BindNull(8);
    version.Step();
    version.Reset();
    added.versionId = sqlite3_last_insert_rowid(db_);
    AddTreeRow(added.pathId, added.versionId);
    return added;
}

void MediaCatalog::AddTreeRow(std::int64_t pathId, std::int64_t versionId) {
    run_->tree.Bind(1, runId_).Bind(2, pathId).Bind(3, versionId).Step();
    run_->tree.Reset();
}

void MediaCatalog::RemoveTreeRow(std::int64_t pathId) {
    Statement q(db_, "DELETE FROM tree WHERE run_id = ? AND path_id = ?");
    q.Bind(1, runId_).Bind(2, pathId).Step();
}

void MediaCatalog::RemoveVersion(const AddedVersion& added) {
    RemoveTreeRow(added.pathId);
    Statement version(db_, "DELETE FROM versions WHERE id = ?");
    version.Bind(1, added.versionId).Step();
    if (added.newPath) {
        Statement path(db_, "DELETE FROM paths WHERE id = ?");
        path.Bind(1, added.pathId).Step();
    }
}

std::int64_t MediaCatalog::CommitRun(const RunRecord& run, std::int64_t files) {
    if (runId_ == 0) throw RunError("The media catalog failed: no run is open");
    try {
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
            for (int number = 1; number <= run.tapes; ++number) {
                tape.Bind(1, setId).Bind(2, std::int64_t{number}).Step();
                tape.Reset();
            }
        }
        Statement add(db_, "INSERT INTO runs(id, set_id, run_date, job, level, base_run, "
                           "complete, files) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        add.Bind(1, runId_)
            .Bind(2, setId)
            .Bind(3, run.runDate)
            .Bind(4, run.job)
            .Bind(5, std::string(LevelName(run.level)))
            .Bind(6, run.baseRun)
            .Bind(7, std::int64_t{run.complete ? 1 : 0})
            .Bind(8, files)
            .Step();
        Exec("COMMIT");
    } catch (...) {
        AbandonRun();
        throw;
    }
    const std::int64_t id = runId_;
    run_.reset();
    runId_ = 0;
    return id;
}

void MediaCatalog::AbandonRun() {
    run_.reset();
    if (runId_ == 0) return;
    runId_ = 0;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void MediaCatalog::KeepCheckpointsForLater() {
    Exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void MediaCatalog::Checkpoint() {
    // Passive: copies what no reader still needs; the log then starts again at its beginning
    // with the next write, so it holds about one run at most.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

std::int64_t MediaCatalog::AddRun(const RunRecord& run) {
    BeginRun();
    try {
        for (const RunRecord::Kept& kept : run.kept)
            AddTreeRow(kept.pathId, kept.versionId);
        // In path order the path index grows at its end, and new paths get ids in order.
        std::vector<const RunRecord::Stored*> inOrder;
        inOrder.reserve(run.stored.size());
        for (const RunRecord::Stored& file : run.stored)
            inOrder.push_back(&file);
        std::sort(inOrder.begin(), inOrder.end(),
                  [](const auto* a, const auto* b) { return a->path < b->path; });
        for (const RunRecord::Stored* stored : inOrder)
            AddVersion(*stored);
    } catch (...) {
        AbandonRun();
        throw;
    }
    return CommitRun(run, static_cast<std::int64_t>(run.stored.size()));
}

bool MediaCatalog::MarkSetGone(double setDate, const std::string& text) {
    Statement q(db_, "UPDATE sets SET gone = 1 WHERE set_date = ? AND text = ?");
    q.Bind(1, setDate).Bind(2, text).Step();
    return sqlite3_changes(db_) > 0;
}

std::optional<double> MediaCatalog::LastRunOfSet(double setDate, const std::string& text) {
    Statement q(db_, "SELECT MAX(r.run_date) FROM runs r JOIN sets s ON s.id = r.set_id WHERE "
                     "s.set_date = ? AND s.text = ?");
    q.Bind(1, setDate).Bind(2, text);
    if (!q.Step() || q.IsNull(0)) return std::nullopt;
    return q.Real(0);
}

void MediaCatalog::ForgetSet(double setDate, const std::string& text) {
    Exec("BEGIN IMMEDIATE");
    try {
        Statement find(db_, "SELECT id FROM sets WHERE set_date = ? AND text = ?");
        find.Bind(1, setDate).Bind(2, text);
        if (find.Step()) {
            const std::int64_t id = find.Int(0);
            for (const char* sql :
                 {"DELETE FROM tree WHERE run_id IN (SELECT id FROM runs WHERE set_id = ?1)",
                  "DELETE FROM versions WHERE run_id IN (SELECT id FROM runs WHERE set_id = ?1)",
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

std::vector<VersionRow> MediaCatalog::History(const std::string& path) {
    const std::string sql =
        std::string("SELECT ") + kVersionColumns +
        " FROM paths p JOIN versions v ON v.path_id = p.id JOIN runs r ON r.id = v.run_id JOIN "
        "sets s ON s.id = r.set_id WHERE p.path = ? ORDER BY r.run_date, v.id";
    Statement q(db_, sql.c_str());
    q.Bind(1, path);
    std::vector<VersionRow> rows;
    while (q.Step())
        rows.push_back(VersionOf(q));
    return rows;
}

std::unordered_map<std::string, double>
MediaCatalog::PathsStoredAgainInSet(double setDate, const std::string& text) {
    Statement q(db_, "SELECT p.path, MAX(r.run_date) FROM sets s JOIN runs r ON r.set_id = s.id "
                     "JOIN versions v ON v.run_id = r.id JOIN paths p ON p.id = v.path_id "
                     "WHERE s.set_date = ? AND s.text = ? GROUP BY v.path_id HAVING COUNT(*) > 1");
    q.Bind(1, setDate);
    q.Bind(2, text);
    std::unordered_map<std::string, double> newest;
    while (q.Step())
        newest.emplace(q.Text(0), q.Real(1));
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
    for (RunRow& run : QueryRuns("ORDER BY r.run_date, r.id"))
        if (const auto at = index.find(run.setId); at != index.end())
            sets[at->second].runs.push_back(std::move(run));
    return sets;
}

std::vector<std::string> MediaCatalog::Find(const std::string& pattern) {
    const bool glob = pattern.find_first_of("*?[") != std::string::npos;
    // A pattern without a directory matches the last part of the path, in any directory.
    std::string like = pattern;
    if (glob && pattern.find('/') == std::string::npos) like = "*/" + pattern;
    Statement q(db_, glob ? "SELECT path FROM paths WHERE path GLOB ? ORDER BY path"
                          : "SELECT path FROM paths WHERE instr(path, ?) > 0 ORDER BY path");
    q.Bind(1, like);
    std::vector<std::string> paths;
    while (q.Step())
        paths.push_back(q.Text(0));
    return paths;
}

std::vector<VersionRow> MediaCatalog::TreeAsOf(double date) {
    // For each job its newest complete run not later than the date.
    const std::string sql =
        std::string("WITH chosen AS (SELECT (SELECT r2.id FROM runs r2 WHERE r2.job = j.job AND "
                    "r2.complete = 1 AND r2.run_date <= ?1 ORDER BY r2.run_date DESC, r2.id "
                    "DESC LIMIT 1) AS id FROM (SELECT DISTINCT job FROM runs) j) SELECT ") +
        kVersionColumns +
        " FROM chosen c JOIN tree t ON t.run_id = c.id JOIN versions v ON v.id = t.version_id "
        "JOIN paths p ON p.id = t.path_id JOIN runs r ON r.id = v.run_id JOIN sets s ON s.id = "
        "r.set_id";
    Statement q(db_, sql.c_str());
    q.Bind(1, date);
    std::vector<VersionRow> rows;
    while (q.Step())
        rows.push_back(VersionOf(q));
    std::sort(rows.begin(), rows.end(), [](const VersionRow& a, const VersionRow& b) {
        return a.path != b.path ? a.path < b.path : a.runDate > b.runDate;
    });
    rows.erase(
        std::unique(rows.begin(), rows.end(),
                    [](const VersionRow& a, const VersionRow& b) { return a.path == b.path; }),
        rows.end());
    return rows;
}

std::optional<RunRow> MediaCatalog::RunAsOf(double date) {
    auto runs = QueryRuns("WHERE r.complete = 1 AND r.run_date <= ? ORDER BY r.run_date DESC, "
                          "r.id DESC LIMIT 1",
                          date);
    if (runs.empty()) return std::nullopt;
    return runs.front();
}

} // namespace reelkeep
