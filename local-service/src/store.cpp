#include "store.hpp"

#include <sqlite3.h>

#include <random>

namespace ql {

// RAII prepared statement with positional binding.
class Store::Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(st_, i, v));
        return *this;
    }
    Stmt& bind(int i, const std::string& v) {
        check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, const std::optional<std::string>& v) {
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(st_, i));
        return *this;
    }
    Stmt& bind(int i, const std::optional<std::int64_t>& v) {
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(st_, i));
        return *this;
    }
    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    std::int64_t i64(int col) { return sqlite3_column_int64(st_, col); }
    bool is_null(int col) { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }
    std::optional<std::string> opt_text(int col) {
        if (is_null(col)) return std::nullopt;
        return text(col);
    }
    std::optional<std::int64_t> opt_i64(int col) {
        if (is_null(col)) return std::nullopt;
        return i64(col);
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw StoreError(std::string("bind failed: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// Write transaction; rolled back unless committed, so a throw leaves nothing half done.
class Store::Tx {
public:
    explicit Tx(Store& s) : s_(s) { s_.exec("BEGIN IMMEDIATE"); }
    ~Tx() {
        if (!done_) sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        s_.exec("COMMIT");
        done_ = true;
    }

private:
    Store& s_;
    bool done_ = false;
};

namespace {

#define QL_NOW "strftime('%Y-%m-%dT%H:%M:%fZ','now')"

// Each entry moves the schema from its index to index + 1. Never edit a
// released entry; append a new one.
const char* const kMigrations[] = {
    // 1: accounts, settings, watched folders and the upload queue.
    "CREATE TABLE users("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  email TEXT NOT NULL UNIQUE,"
    "  name TEXT NOT NULL DEFAULT '',"
    "  password_hash TEXT NOT NULL,"
    "  created_at TEXT NOT NULL DEFAULT (" QL_NOW "));"
    "CREATE TABLE identity("
    "  slot INTEGER PRIMARY KEY CHECK (slot = 1),"
    "  user_id INTEGER NOT NULL,"
    "  email TEXT NOT NULL,"
    "  name TEXT NOT NULL DEFAULT '',"
    "  updated_at TEXT NOT NULL DEFAULT (" QL_NOW "));"
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE folders("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  path TEXT NOT NULL,"
    "  normal_path TEXT NOT NULL UNIQUE,"
    "  recursive INTEGER NOT NULL,"
    "  storage_name TEXT NOT NULL,"
    "  added_at TEXT NOT NULL DEFAULT (" QL_NOW "));"
    // Outlives the folder row, so a folder removed and added again keeps its
    // place in storage and its files are not uploaded twice.
    "CREATE TABLE folder_names("
    "  normal_path TEXT PRIMARY KEY,"
    "  storage_name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE queue("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  storage_name TEXT NOT NULL,"
    "  rel_path TEXT NOT NULL,"
    "  source_path TEXT NOT NULL,"
    "  size INTEGER NOT NULL DEFAULT 0,"
    "  mtime_ns INTEGER NOT NULL DEFAULT 0,"
    "  status TEXT NOT NULL DEFAULT 'pending',"
    "  error TEXT,"
    "  user_id INTEGER,"
    "  stored_key TEXT,"
    "  created_at TEXT NOT NULL DEFAULT (" QL_NOW "),"
    "  updated_at TEXT NOT NULL DEFAULT (" QL_NOW "),"
    "  UNIQUE(storage_name, rel_path));"
    "CREATE INDEX queue_by_status ON queue(status, id);",

    // 2: restore jobs and feedback.
    "CREATE TABLE restore_jobs("
    "  id TEXT PRIMARY KEY,"
    "  restore_base TEXT NOT NULL,"
    "  started_at TEXT NOT NULL,"
    "  status TEXT NOT NULL,"
    "  bytes_planned INTEGER NOT NULL DEFAULT 0,"
    "  opened_at TEXT NOT NULL DEFAULT (" QL_NOW "),"
    "  finished_at TEXT);"
    "CREATE UNIQUE INDEX one_running_job ON restore_jobs(status) WHERE status = 'running';"
    "CREATE TABLE restore_items("
    "  job_id TEXT NOT NULL REFERENCES restore_jobs(id),"
    "  item_id TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  size INTEGER,"
    "  state TEXT NOT NULL DEFAULT 'pending',"
    "  bytes INTEGER NOT NULL DEFAULT 0,"
    "  error TEXT,"
    "  PRIMARY KEY(job_id, item_id));"
    "CREATE TABLE feedback("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  message TEXT NOT NULL,"
    "  include_log INTEGER NOT NULL,"
    "  include_summary INTEGER NOT NULL,"
    "  contact TEXT,"
    "  user_id INTEGER,"
    "  created_at TEXT NOT NULL DEFAULT (" QL_NOW "));",
};
static_assert(std::size(kMigrations) == Store::kSchemaVersion);

std::string new_job_id() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string id = "job_";
    auto v = rng();
    for (int i = 0; i < 16; ++i) id += hex[(v >> (i * 4)) & 0xF];
    return id;
}

}  // namespace

Store::Store(const std::filesystem::path& db_file) {
    if (sqlite3_open_v2(db_file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open database " + db_file.string() + ": " + msg);
    }
    try {
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        // NORMAL in WAL mode: a commit is in the log before it is answered, so it survives the
        // service being killed; only a power cut can lose the last commits. FULL also synced the
        // log on every commit, which made each restore item report cost a disk flush.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("sql failed: " + msg);
    }
}

void Store::migrate() {
    std::lock_guard lock(mu_);
    for (;;) {
        Tx tx(*this);
        Stmt q(db_, "PRAGMA user_version");
        q.step();
        int version = static_cast<int>(q.i64(0));
        if (version > kSchemaVersion)
            throw StoreError("database schema " + std::to_string(version) +
                             " is newer than this program (" + std::to_string(kSchemaVersion) + ")");
        if (version == kSchemaVersion) return;
        exec(kMigrations[version]);
        exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        tx.commit();
    }
}

int Store::schema_version() {
    std::lock_guard lock(mu_);
    Stmt q(db_, "PRAGMA user_version");
    q.step();
    return static_cast<int>(q.i64(0));
}

std::optional<std::int64_t> Store::add_user(const std::string& email, const std::string& name,
                                            const std::string& password_hash) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt find(db_, "SELECT 1 FROM users WHERE email = ?");
    find.bind(1, email);
    if (find.step()) return std::nullopt;
    Stmt ins(db_, "INSERT INTO users(email, name, password_hash) VALUES(?, ?, ?)");
    ins.bind(1, email).bind(2, name).bind(3, password_hash).run();
    auto id = sqlite3_last_insert_rowid(db_);
    tx.commit();
    return id;
}

std::optional<User> Store::user_by_email(const std::string& email) {
    std::lock_guard lock(mu_);
    Stmt q(db_, "SELECT id, email, name, password_hash FROM users WHERE email = ?");
    q.bind(1, email);
    if (!q.step()) return std::nullopt;
    return User{q.i64(0), q.text(1), q.text(2), q.text(3)};
}

std::optional<User> Store::user_by_id(std::int64_t id) {
    std::lock_guard lock(mu_);
    Stmt q(db_, "SELECT id, email, name, password_hash FROM users WHERE id = ?");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    return User{q.i64(0), q.text(1), q.text(2), q.text(3)};
}

void Store::set_password_hash(std::int64_t user_id, const std::string& hash) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt q(db_, "UPDATE users SET password_hash = ? WHERE id = ?");
    q.bind(1, hash).bind(2, user_id).run();
    tx.commit();
}

std::optional<Identity> Store::identity() {
    std::lock_guard lock(mu_);
    Stmt q(db_, "SELECT user_id, email, name FROM identity WHERE slot = 1");
    if (!q.step()) return std::nullopt;
    return Identity{q.i64(0), q.text(1), q.text(2)};
}

void Store::set_identity(const Identity& id) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt q(db_,
           "INSERT INTO identity(slot, user_id, email, name) VALUES(1, ?, ?, ?) "
           "ON CONFLICT(slot) DO UPDATE SET user_id = excluded.user_id, email = excluded.email, "
           "name = excluded.name, updated_at = " QL_NOW);
    q.bind(1, id.user_id).bind(2, id.email).bind(3, id.name).run();
    tx.commit();
}

std::optional<std::string> Store::setting(const std::string& key) {
    std::lock_guard lock(mu_);
    Stmt q(db_, "SELECT value FROM settings WHERE key = ?");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    return q.text(0);
}

void Store::set_setting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt q(db_,
           "INSERT INTO settings(key, value) VALUES(?, ?) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, key).bind(2, value).run();
    tx.commit();
}

std::vector<Folder> Store::folders() {
    std::lock_guard lock(mu_);
    Stmt q(db_, "SELECT id, path, normal_path, recursive, storage_name FROM folders ORDER BY id");
    std::vector<Folder> out;
    while (q.step()) out.push_back(Folder{q.i64(0), q.text(1), q.text(2), q.i64(3) != 0, q.text(4)});
    return out;
}

std::optional<Folder> Store::add_folder(const std::string& path, const std::string& normal_path,
                                        bool recursive) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    {
        Stmt dup(db_, "SELECT 1 FROM folders WHERE normal_path = ?");
        dup.bind(1, normal_path);
        if (dup.step()) return std::nullopt;
    }
    std::string storage_name;
    {
        Stmt known(db_, "SELECT storage_name FROM folder_names WHERE normal_path = ?");
        known.bind(1, normal_path);
        if (known.step()) storage_name = known.text(0);
    }
    if (storage_name.empty()) {
        // Two folders with the same last name ("/a/Photos", "/b/Photos") must not
        // mix in storage: the second becomes "Photos (2)", the next "Photos (3)".
        std::string base = std::filesystem::path(normal_path).filename().string();
        if (base.empty() || base == "." || base == "..") base = "root";
        Stmt taken(db_, "SELECT 1 FROM folder_names WHERE storage_name = ?");
        for (int n = 1;; ++n) {
            std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
            taken.reset();
            taken.bind(1, candidate);
            if (!taken.step()) {
                storage_name = candidate;
                break;
            }
        }
        Stmt ins(db_, "INSERT INTO folder_names(normal_path, storage_name) VALUES(?, ?)");
        ins.bind(1, normal_path).bind(2, storage_name).run();
    }
    Stmt ins(db_,
             "INSERT INTO folders(path, normal_path, recursive, storage_name) VALUES(?, ?, ?, ?)");
    ins.bind(1, path).bind(2, normal_path).bind(3, std::int64_t{recursive ? 1 : 0}).bind(4, storage_name).run();
    Folder f{sqlite3_last_insert_rowid(db_), path, normal_path, recursive, storage_name};
    tx.commit();
    return f;
}

int Store::remove_folder(const std::string& path) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    std::vector<std::string> names;
    {
        Stmt q(db_, "SELECT storage_name FROM folders WHERE path = ?");
        q.bind(1, path);
        while (q.step()) names.push_back(q.text(0));
    }
    Stmt del(db_, "DELETE FROM folders WHERE path = ?");
    del.bind(1, path).run();
    int removed = sqlite3_changes(db_);
    // Files of the folder that were not uploaded yet are no longer wanted;
    // what is done stays, as it stays in storage.
    Stmt drop(db_, "DELETE FROM queue WHERE storage_name = ? AND status IN ('pending', 'error')");
    for (const auto& n : names) {
        drop.reset();
        drop.bind(1, n).run();
    }
    tx.commit();
    return removed;
}

int Store::apply_scan(const Folder& folder, const std::vector<SeenFile>& seen) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt find(db_, "SELECT id, size, mtime_ns, status FROM queue WHERE storage_name = ? AND rel_path = ?");
    Stmt ins(db_,
             "INSERT INTO queue(storage_name, rel_path, source_path, size, mtime_ns) VALUES(?, ?, ?, ?, ?)");
    Stmt requeue(db_,
                 "UPDATE queue SET status = 'pending', error = NULL, source_path = ?, size = ?, "
                 "mtime_ns = ?, updated_at = " QL_NOW " WHERE id = ?");
    Stmt refresh(db_, "UPDATE queue SET source_path = ?, size = ?, mtime_ns = ? WHERE id = ?");
    int queued = 0;
    for (const auto& f : seen) {
        find.reset();
        find.bind(1, folder.storage_name).bind(2, f.rel_path);
        if (!find.step()) {
            ins.reset();
            ins.bind(1, folder.storage_name).bind(2, f.rel_path).bind(3, f.source_path).bind(4, f.size).bind(5, f.mtime_ns).run();
            ++queued;
            continue;
        }
        std::int64_t id = find.i64(0);
        bool changed = find.i64(1) != f.size || find.i64(2) != f.mtime_ns;
        std::string status = find.text(3);
        if (!changed) continue;
        if (status == "done" || status == "error") {
            requeue.reset();
            requeue.bind(1, f.source_path).bind(2, f.size).bind(3, f.mtime_ns).bind(4, id).run();
            ++queued;
        } else if (status == "pending") {
            refresh.reset();
            refresh.bind(1, f.source_path).bind(2, f.size).bind(3, f.mtime_ns).bind(4, id).run();
        }
        // In flight: the uploader notes what it copied, the next scan compares.
    }
    tx.commit();
    return queued;
}

std::optional<UploadTask> Store::claim_next() {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt q(db_,
           "SELECT id, storage_name, rel_path, source_path FROM queue WHERE status = 'pending' "
           "ORDER BY id LIMIT 1");
    if (!q.step()) return std::nullopt;
    UploadTask t{q.i64(0), q.text(1), q.text(2), q.text(3)};
    Stmt u(db_, "UPDATE queue SET status = 'claimed', error = NULL, updated_at = " QL_NOW " WHERE id = ?");
    u.bind(1, t.id).run();
    tx.commit();
    return t;
}

void Store::set_queue_status(std::int64_t id, const std::string& status) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt u(db_, "UPDATE queue SET status = ?, updated_at = " QL_NOW " WHERE id = ?");
    u.bind(1, status).bind(2, id).run();
    tx.commit();
}

void Store::finish_upload(std::int64_t id, std::int64_t user_id, const std::string& stored_key,
                          std::int64_t size, std::int64_t mtime_ns) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt u(db_,
           "UPDATE queue SET status = 'done', error = NULL, user_id = ?, stored_key = ?, size = ?, "
           "mtime_ns = ?, updated_at = " QL_NOW " WHERE id = ?");
    u.bind(1, user_id).bind(2, stored_key).bind(3, size).bind(4, mtime_ns).bind(5, id).run();
    tx.commit();
}

void Store::fail_upload(std::int64_t id, const std::string& error) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt u(db_, "UPDATE queue SET status = 'error', error = ?, updated_at = " QL_NOW " WHERE id = ?");
    u.bind(1, error).bind(2, id).run();
    tx.commit();
}

void Store::return_to_pending(std::int64_t id) { set_queue_status(id, "pending"); }

int Store::recover_in_flight() {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    exec("UPDATE queue SET status = 'pending', updated_at = " QL_NOW
         " WHERE status IN ('claimed', 'ticketing', 'ready', 'uploading')");
    int n = sqlite3_changes(db_);
    tx.commit();
    return n;
}

int Store::requeue_errors() {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    exec("UPDATE queue SET status = 'pending', error = NULL, updated_at = " QL_NOW " WHERE status = 'error'");
    int n = sqlite3_changes(db_);
    tx.commit();
    return n;
}

std::vector<QueueRow> Store::queue_page(const std::vector<std::string>& statuses, int limit,
                                        int offset, bool oldest_first) {
    std::lock_guard lock(mu_);
    std::string sql = "SELECT id, source_path, status, error, size, updated_at FROM queue";
    if (!statuses.empty()) {
        sql += " WHERE status IN (";
        for (size_t i = 0; i < statuses.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
    }
    sql += oldest_first ? " ORDER BY id ASC" : " ORDER BY id DESC";
    sql += " LIMIT ? OFFSET ?";
    Stmt q(db_, sql.c_str());
    int i = 1;
    for (const auto& s : statuses) q.bind(i++, s);
    q.bind(i, std::int64_t{limit});
    q.bind(i + 1, std::int64_t{offset});
    std::vector<QueueRow> rows;
    while (q.step()) rows.push_back(QueueRow{q.i64(0), q.text(1), q.text(2), q.opt_text(3), q.i64(4), q.text(5)});
    return rows;
}

std::optional<RestoreJob> Store::job_locked(const std::string& id) {
    Stmt q(db_,
           "SELECT j.id, j.restore_base, j.started_at, j.status, j.bytes_planned,"
           " (SELECT COUNT(*) FROM restore_items i WHERE i.job_id = j.id),"
           " (SELECT COUNT(*) FROM restore_items i WHERE i.job_id = j.id AND i.state = 'done'),"
           " (SELECT COUNT(*) FROM restore_items i WHERE i.job_id = j.id AND i.state = 'failed'),"
           " (SELECT COALESCE(SUM(bytes), 0) FROM restore_items i WHERE i.job_id = j.id AND i.state = 'done')"
           " FROM restore_jobs j WHERE j.id = ?");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    RestoreJob j;
    j.id = q.text(0);
    j.restore_base = q.text(1);
    j.started_at = q.text(2);
    j.status = q.text(3);
    j.bytes_planned = q.i64(4);
    j.items_planned = q.i64(5);
    j.items_restored = q.i64(6);
    j.items_failed = q.i64(7);
    j.bytes_restored = q.i64(8);
    return j;
}

Store::BeginResult Store::begin_job(const std::string& restore_base, const std::string& started_at,
                                    const std::vector<RestoreItemIn>& items,
                                    std::optional<std::int64_t> bytes_planned) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    {
        Stmt open(db_, "SELECT id FROM restore_jobs WHERE status = 'running'");
        if (open.step()) {
            auto job = job_locked(open.text(0));
            return BeginResult{false, *job};
        }
    }
    std::int64_t planned = 0;
    if (bytes_planned) {
        planned = *bytes_planned;
    } else {
        for (const auto& it : items) planned += it.size.value_or(0);
    }
    std::string id = new_job_id();
    Stmt ins(db_,
             "INSERT INTO restore_jobs(id, restore_base, started_at, status, bytes_planned) "
             "VALUES(?, ?, ?, 'running', ?)");
    ins.bind(1, id).bind(2, restore_base).bind(3, started_at).bind(4, planned).run();
    // A file listed twice is restored once.
    Stmt item(db_,
              "INSERT INTO restore_items(job_id, item_id, seq, size) VALUES(?, ?, ?, ?) "
              "ON CONFLICT(job_id, item_id) DO NOTHING");
    std::int64_t seq = 0;
    for (const auto& it : items) {
        item.reset();
        item.bind(1, id).bind(2, it.item_id).bind(3, seq++).bind(4, it.size).run();
    }
    auto job = job_locked(id);
    tx.commit();
    return BeginResult{true, *job};
}

std::optional<RestoreJob> Store::running_job() {
    std::lock_guard lock(mu_);
    Stmt open(db_, "SELECT id FROM restore_jobs WHERE status = 'running'");
    if (!open.step()) return std::nullopt;
    return job_locked(open.text(0));
}

std::optional<RestoreJob> Store::job(const std::string& id) {
    std::lock_guard lock(mu_);
    return job_locked(id);
}

ReportOutcome Store::report_item(const std::string& job_id, const std::string& item_id, bool done,
                                 std::int64_t bytes, const std::string& error) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt j(db_, "SELECT status FROM restore_jobs WHERE id = ?");
    j.bind(1, job_id);
    if (!j.step()) return ReportOutcome::unknown_job;
    if (j.text(0) != "running") return ReportOutcome::job_closed;
    Stmt u(db_, "UPDATE restore_items SET state = ?, bytes = ?, error = ? WHERE job_id = ? AND item_id = ?");
    u.bind(1, std::string(done ? "done" : "failed"))
        .bind(2, done ? bytes : 0)
        .bind(3, done ? std::optional<std::string>() : std::optional<std::string>(error))
        .bind(4, job_id)
        .bind(5, item_id)
        .run();
    if (sqlite3_changes(db_) == 0) return ReportOutcome::unknown_item;
    tx.commit();
    return ReportOutcome::ok;
}

ReportOutcome Store::finish_job(const std::string& job_id, const std::string& status) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt j(db_, "SELECT status FROM restore_jobs WHERE id = ?");
    j.bind(1, job_id);
    if (!j.step()) return ReportOutcome::unknown_job;
    if (j.text(0) != "running") return ReportOutcome::job_closed;
    Stmt u(db_, "UPDATE restore_jobs SET status = ?, finished_at = " QL_NOW " WHERE id = ?");
    u.bind(1, status).bind(2, job_id).run();
    tx.commit();
    return ReportOutcome::ok;
}

std::optional<std::vector<PendingRestoreItem>> Store::pending_items(const std::string& job_id) {
    std::lock_guard lock(mu_);
    Stmt j(db_, "SELECT 1 FROM restore_jobs WHERE id = ?");
    j.bind(1, job_id);
    if (!j.step()) return std::nullopt;
    Stmt q(db_, "SELECT item_id, size FROM restore_items WHERE job_id = ? AND state = 'pending' ORDER BY seq");
    q.bind(1, job_id);
    std::vector<PendingRestoreItem> out;
    while (q.step()) out.push_back(PendingRestoreItem{q.text(0), q.opt_i64(1)});
    return out;
}

std::int64_t Store::add_feedback(const std::string& message, bool include_log, bool include_summary,
                                 const std::optional<std::string>& contact,
                                 const std::optional<std::int64_t>& user_id) {
    std::lock_guard lock(mu_);
    Tx tx(*this);
    Stmt ins(db_,
             "INSERT INTO feedback(message, include_log, include_summary, contact, user_id) "
             "VALUES(?, ?, ?, ?, ?)");
    ins.bind(1, message)
        .bind(2, std::int64_t{include_log ? 1 : 0})
        .bind(3, std::int64_t{include_summary ? 1 : 0})
        .bind(4, contact)
        .bind(5, user_id)
        .run();
    auto id = sqlite3_last_insert_rowid(db_);
    tx.commit();
    return id;
}

}  // namespace ql
