#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ql {

// A database failure that no request can recover from; answered as 500.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    std::string password_hash;
};

struct Identity {
    std::int64_t user_id = 0;
    std::string email;
    std::string name;
};

struct Folder {
    std::int64_t id = 0;
    std::string path;          // as the user gave it, trimmed
    std::string normal_path;   // lexical form used to spot duplicates
    bool recursive = true;
    std::string storage_name;  // its folder under user_<id>/sources/
};

struct QueueRow {
    std::int64_t id = 0;
    std::string path;
    std::string status;
    std::optional<std::string> error;
    std::int64_t size = 0;
    std::string updated_at;
};

struct SeenFile {
    std::string rel_path;     // "/"-separated, below the watched folder
    std::string source_path;  // absolute path on disk
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

struct UploadTask {
    std::int64_t id = 0;
    std::string storage_name;
    std::string rel_path;
    std::string source_path;
};

struct RestoreJob {
    std::string id;
    std::string restore_base;
    std::string started_at;
    std::string status;  // running, completed, partial
    std::int64_t items_planned = 0;
    std::int64_t items_restored = 0;
    std::int64_t items_failed = 0;
    std::int64_t bytes_planned = 0;
    std::int64_t bytes_restored = 0;
};

struct RestoreItemIn {
    std::string item_id;
    std::optional<std::int64_t> size;
};

struct PendingRestoreItem {
    std::string item_id;
    std::optional<std::int64_t> size;
};

enum class ReportOutcome { ok, unknown_job, unknown_item, job_closed };

// The service's whole state, in one SQLite database. One connection guarded by
// a mutex: every call is short, and file copies happen outside of it.
class Store {
public:
    static constexpr int kSchemaVersion = 2;

    explicit Store(const std::filesystem::path& db_file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    int schema_version();

    // Accounts.
    // Returns the new id, or nothing when the e-mail is taken.
    std::optional<std::int64_t> add_user(const std::string& email, const std::string& name,
                                         const std::string& password_hash);
    std::optional<User> user_by_email(const std::string& email);
    std::optional<User> user_by_id(std::int64_t id);
    void set_password_hash(std::int64_t user_id, const std::string& hash);
    std::optional<Identity> identity();
    void set_identity(const Identity& identity);

    // Settings, stored as text.
    std::optional<std::string> setting(const std::string& key);
    void set_setting(const std::string& key, const std::string& value);

    // Watched folders.
    std::vector<Folder> folders();
    // Nothing when a folder with the same normal path is already watched.
    std::optional<Folder> add_folder(const std::string& path, const std::string& normal_path,
                                     bool recursive);
    int remove_folder(const std::string& path);

    // Queue.
    // Queues what is new and re-queues what changed since it was last handled.
    int apply_scan(const Folder& folder, const std::vector<SeenFile>& seen);
    std::optional<UploadTask> claim_next();
    void set_queue_status(std::int64_t id, const std::string& status);
    void finish_upload(std::int64_t id, std::int64_t user_id, const std::string& stored_key,
                       std::int64_t size, std::int64_t mtime_ns);
    void fail_upload(std::int64_t id, const std::string& error);
    void return_to_pending(std::int64_t id);
    int recover_in_flight();
    int requeue_errors();
    std::vector<QueueRow> queue_page(const std::vector<std::string>& statuses, int limit,
                                     int offset, bool oldest_first);

    // Restore jobs. begin_job returns the new job, or the one that is still open.
    struct BeginResult {
        bool opened = false;
        RestoreJob job;
    };
    BeginResult begin_job(const std::string& restore_base, const std::string& started_at,
                          const std::vector<RestoreItemIn>& items,
                          std::optional<std::int64_t> bytes_planned);
    std::optional<RestoreJob> running_job();
    std::optional<RestoreJob> job(const std::string& id);
    ReportOutcome report_item(const std::string& job_id, const std::string& item_id, bool done,
                              std::int64_t bytes, const std::string& error);
    ReportOutcome finish_job(const std::string& job_id, const std::string& status);
    std::optional<std::vector<PendingRestoreItem>> pending_items(const std::string& job_id);

    std::int64_t add_feedback(const std::string& message, bool include_log, bool include_summary,
                              const std::optional<std::string>& contact,
                              const std::optional<std::int64_t>& user_id);

private:
    class Stmt;
    class Tx;
    void migrate();
    void exec(const char* sql);
    std::optional<RestoreJob> job_locked(const std::string& id);

    std::mutex mu_;
    sqlite3* db_ = nullptr;
};

}  // namespace ql
