/*
 * Runs the service's local HTTP interface on cpp-httplib. Service builds the store, the uploader
 * and the watcher; install then registers one handler per route and front checks on every
 * request's Host and Origin. Each handler parses its JSON body or query with small helpers that
 * throw ApiError, and the install wrapper turns that into a JSON reply with that status. Handlers
 * read and write the store and ring the uploader's or watcher's doorbell after changes that those
 * workers act on. A restore runs as tree, plan, begin, then per-file download and item done or
 * failed, and finally finish; install and start_workers are called after construction, and the
 * destructor stops the workers.
 */
#include "service.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "api_error.hpp"
#include "client_feed.hpp"
#include "restore.hpp"
#include "storage_paths.hpp"
#include "stored_names.hpp"
#include "text.hpp"

namespace ql {
namespace fs = std::filesystem;
using nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

[[noreturn]] void refuse(int status, std::string detail) { throw ApiError{status, std::move(detail)}; }

// Every reply, success or error, is a JSON body with a matching content type.
void reply(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// A detail can quote what a request carried, such as a download's path with bytes that are no
// UTF-8: it is given in the listed form (stored_names.hpp), which JSON holds.
void reply_error(Response& res, const ApiError& e) {
    reply(res, e.status, json{{"detail", listed_text(e.detail)}});
}

// ---- reading request bodies and queries -------------------------------------

json body_json(const Request& req) {
    // An empty body gets its own message, checked before parsing.
    if (req.body.empty()) refuse(400, "request body is required");
    // With exceptions turned off, malformed input yields a discarded value instead of throwing,
    // and that value is turned into a 400 just below.
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) refuse(400, "request body is not valid JSON");
    return j;
}

// For endpoints whose body must be an object; an array or scalar is refused with 400.
json body_object(const Request& req) {
    auto j = body_json(req);
    if (!j.is_object()) refuse(400, "request body must be a JSON object");
    return j;
}

// A key that is present with a JSON null counts as absent, so clients may send null for any
// optional field. The pointer points into o and is valid only while o lives.
const json* field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

// Absent or null gives "missing field", any other non-text type gives "field must be text"; an
// empty string is accepted.
std::string need_string(const json& o, const char* key) {
    auto* f = field(o, key);
    if (!f) refuse(400, std::string("missing field: ") + key);
    if (!f->is_string()) refuse(400, std::string("field must be text: ") + key);
    return f->get<std::string>();
}

// Absence gives nullopt, but a value that is present and not text is still refused, so optional
// fields are type-checked too.
std::optional<std::string> opt_string(const json& o, const char* key) {
    auto* f = field(o, key);
    if (!f) return std::nullopt;
    if (!f->is_string()) refuse(400, std::string("field must be text: ") + key);
    return f->get<std::string>();
}

// Same rule as opt_string: absent or null gives nullopt, while a number or the string "true" is
// refused.
std::optional<bool> opt_bool(const json& o, const char* key) {
    auto* f = field(o, key);
    if (!f) return std::nullopt;
    if (!f->is_boolean()) refuse(400, std::string("field must be true or false: ") + key);
    return f->get<bool>();
}

// True and false are both valid here; only absence is refused.
bool need_bool(const json& o, const char* key) {
    auto v = opt_bool(o, key);
    if (!v) refuse(400, std::string("missing field: ") + key);
    return *v;
}

// Accepts JSON integers of at least 0, and floats that hold a whole number: 5.0 gives 5, while
// 5.5, -1, "5" and true fall through to the refusal at the end.
std::optional<std::int64_t> opt_count(const json& o, const char* key) {
    auto* f = field(o, key);
    if (!f) return std::nullopt;
    if (f->is_number_unsigned() || f->is_number_integer()) {
        auto v = f->get<std::int64_t>();
        if (v >= 0) return v;
    } else if (f->is_number_float()) {
        // The bound 9.0e18 keeps the cast inside the int64 range; the round trip rejects
        // fractions, e.g. 2.5 casts to 2, 2.0 differs from 2.5, so it is refused.
        double d = f->get<double>();
        if (d >= 0 && d < 9.0e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
    }
    // Reached for a negative integer, any non-whole or too large float, and every non-number type.
    refuse(400, std::string("field must be a whole number of at least 0: ") + key);
}

std::int64_t need_count(const json& o, const char* key) {
    auto v = opt_count(o, key);
    if (!v) refuse(400, std::string("missing field: ") + key);
    return *v;
}

// need_count allows 0, but user ids start at 1, so 0 is refused here.
std::int64_t need_user_id(const json& o, const char* key) {
    auto v = need_count(o, key);
    if (v <= 0) refuse(400, std::string("field must be greater than 0: ") + key);
    return v;
}

// A parameter that is present but empty is returned as "", not refused.
std::string need_param(const Request& req, const char* key) {
    if (!req.has_param(key)) refuse(400, std::string("missing query parameter: ") + key);
    return req.get_param_value(key);
}

// The fallback is used only when the parameter is absent; "?order=" yields "" and not the
// fallback.
std::string opt_param(const Request& req, const char* key, const std::string& fallback = "") {
    return req.has_param(key) ? req.get_param_value(key) : fallback;
}

// Only plain digits, at most 9 of them, so std::stoi can never overflow an int (the largest is
// 999999999). The range check follows: for limit, "2000" is refused as out of range 1-1000, while
// "-1" and "+5" are refused as not numbers.
int int_param(const Request& req, const char* key, int fallback, int lo, int hi) {
    if (!req.has_param(key)) return fallback;
    std::string v = req.get_param_value(key);
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
        refuse(400, std::string("query parameter must be a number: ") + key);
    int n = std::stoi(v);
    if (n < lo || n > hi)
        refuse(400, std::string("query parameter out of range: ") + key + " (" + std::to_string(lo) + "-" +
                        std::to_string(hi) + ")");
    return n;
}

// Builds a UTC timestamp in the form YYYY-MM-DDTHH:MM:SS.mmmZ. The milliseconds are the time since
// the epoch modulo 1000, and gmtime_r avoids the shared buffer that gmtime uses.
std::string now_iso() {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

// With nobody signed in, the reply keeps the same keys: a null user_id, empty texts and registered
// false.
json profile_json(const std::optional<Identity>& id) {
    if (!id) return json{{"user_id", nullptr}, {"email", ""}, {"name", ""}, {"registered", false}};
    return json{{"user_id", id->user_id}, {"email", id->email}, {"name", id->name}, {"registered", true}};
}

// The job id is sent under both "id" and "job_id", so a client may read either key.
json job_json(const RestoreJob& j) {
    return json{{"id", j.id},
                {"job_id", j.id},
                {"status", j.status},
                {"restore_base", j.restore_base},
                {"started_at", j.started_at},
                {"items_planned", j.items_planned},
                {"items_restored", j.items_restored},
                {"items_failed", j.items_failed},
                {"bytes_planned", j.bytes_planned},
                {"bytes_restored", j.bytes_restored}};
}

// Maps the store's report outcomes to HTTP errors: 404 for an unknown job or item, 409 for a
// finished job; ok returns with no reply.
void refuse_report(ReportOutcome o) {
    switch (o) {
        case ReportOutcome::ok: return;
        case ReportOutcome::unknown_job: refuse(404, "unknown job");
        case ReportOutcome::unknown_item: refuse(404, "item is not part of the job");
        case ReportOutcome::job_closed: refuse(409, "job is already finished");
    }
}

// The queue screen's tabs ask for "pending" and "uploading"; the stages a
// file passes through between the two count as uploading.
std::vector<std::string> statuses_for(const std::string& status) {
    // Any status outside this set is refused rather than silently matching no rows.
    static const std::set<std::string> known = {"pending", "claimed", "ticketing", "ready",
                                                "uploading", "done", "error"};
    // No status means no filter: an empty list is passed on to queue_page.
    if (status.empty()) return {};
    if (!known.count(status)) refuse(400, "unknown status: " + status);
    // For example, "uploading" selects rows in claimed, ticketing, ready or uploading, while
    // "pending" selects only pending rows.
    if (status == "uploading") return {"claimed", "ticketing", "ready", "uploading"};
    return {status};
}

}  // namespace

// The route handlers, sharing one Service reference through s. install keeps them alive in a
// shared_ptr that every registered handler holds.
struct Service::Routes {
    Service& s;
    int port;

    // The client feed file lives in the data directory and is read on each version or messages
    // request.
    fs::path feed_file() const { return s.cfg_.data_dir / "client-feed.json"; }

    // The account whose storage a restore request may touch.
    std::int64_t signed_in_user(std::optional<std::int64_t> asked) {
        // Refuses with 401 when no identity is stored, and with 403 when a requested account
        // differs from it. Passing nullopt accepts whoever is signed in.
        auto id = s.store_->identity();
        if (!id) refuse(401, "nobody is signed in");
        if (asked && *asked != id->user_id) refuse(403, "not the signed-in account");
        return id->user_id;
    }

    // Only an account that just proved its password, or the one already
    // signed in, may be stored as the identity.
    User admit_identity(std::int64_t user_id, const std::string& email) {
        // The posted email is normalized before the comparison with the account's stored email, so
        // a different case or form of the same address can still match.
        auto user = s.store_->user_by_id(user_id);
        if (!user || user->email != normalize_email(email)) refuse(403, "unknown account");
        auto current = s.store_->identity();
        // Re-storing the identity that is already signed in needs no fresh grant. Any other
        // account needs a grant, which login records after a correct password.
        bool same = current && current->user_id == user_id;
        if (!same && !s.grants_.holds(user_id)) refuse(403, "sign in first");
        return *user;
    }

    void store_identity(const User& user, const std::string& name) {
        // A name that is blank after trimming falls back to the account's stored name.
        std::string n = trim(name);
        s.store_->set_identity(Identity{user.id, user.email, n.empty() ? user.name : n});
        // Wakes the uploader, which may have work waiting for a signed-in identity.
        s.uploader_->doorbell().ring();
    }

    // ---- health and account ---------------------------------------------------

    void health(const Request&, Response& res) {
        // Also reports the store's schema version, so a client can tell which database layout is
        // running.
        reply(res, 200, json{{"ok", true}, {"db_schema_version", s.store_->schema_version()}});
    }

    void get_me(const Request&, Response& res) { reply(res, 200, profile_json(s.store_->identity())); }

    // A body with registered set to false is refused; absent, null or true pass, because an empty
    // optional does not compare equal to false.
    void post_me(const Request& req, Response& res) {
        auto b = body_object(req);
        auto email = need_string(b, "email");
        auto user_id = need_user_id(b, "user_id");
        auto name = opt_string(b, "name").value_or("");
        if (opt_bool(b, "registered") == false) refuse(400, "registered must be true");
        store_identity(admit_identity(user_id, email), name);
        reply(res, 200, profile_json(s.store_->identity()));
    }

    // Same admission as post_me, without the registered check, and the reply adds ok: true to the
    // profile.
    void identity_set(const Request& req, Response& res) {
        auto b = body_object(req);
        auto email = need_string(b, "email");
        auto user_id = need_user_id(b, "user_id");
        auto name = opt_string(b, "name").value_or("");
        store_identity(admit_identity(user_id, email), name);
        auto p = profile_json(s.store_->identity());
        p["ok"] = true;
        reply(res, 200, p);
    }

    // An unknown email and a wrong password get the same 401 text, so the reply does not say which
    // one failed.
    void login(const Request& req, Response& res) {
        auto b = body_object(req);
        auto email = normalize_email(need_string(b, "email"));
        auto password = need_string(b, "password");
        auto user = s.store_->user_by_email(email);
        if (!user || !verify_password(user->password_hash, password)) {
            reply(res, 401, json{{"detail", "invalid email or password"}});
            return;
        }
        // Records that this account proved its password, so admit_identity will let it become the
        // stored identity.
        s.grants_.grant(user->id);
        reply(res, 200, json{{"user_id", user->id}, {"name", user->name}, {"email", user->email}});
    }

    // Looks an account up by normalized email and returns only its name and email.
    void profile(const Request& req, Response& res) {
        auto email = normalize_email(need_param(req, "email"));
        auto user = s.store_->user_by_email(email);
        if (!user) refuse(404, "no such account");
        reply(res, 200, json{{"name", user->name}, {"email", user->email}});
    }

    void set_password(const Request& req, Response& res) {
        auto b = body_object(req);
        auto email = normalize_email(need_string(b, "email"));
        auto password = need_string(b, "password");
        auto current_password = opt_string(b, "current_password");
        // Emptiness is checked after normalization, so an email that normalizes to "" is refused
        // here.
        if (email.empty() || password.empty()) refuse(400, "email and password required");
        auto id = s.store_->identity();
        if (!id) refuse(401, "nobody is signed in");
        // Without a session token, the signed-in account is the only one whose
        // password this service lets anyone change.
        if (id->email != email) refuse(403, "only the signed-in account's password can be changed");
        auto user = s.store_->user_by_id(id->user_id);
        if (!user) refuse(403, "unknown account");
        // A current_password that is sent must match the stored hash before the new hash is
        // written.
        if (current_password && !verify_password(user->password_hash, *current_password))
            refuse(403, "current password is wrong");
        auto hash = hash_password(password);
        // When hashing fails, the reply is a 500 and the stored hash stays as it was.
        if (!hash) refuse(500, "cannot hash password");
        s.store_->set_password_hash(user->id, *hash);
        reply(res, 200, json{{"ok", true}});
    }

    void feedback(const Request& req, Response& res) {
        auto b = body_object(req);
        auto message = need_string(b, "message");
        bool include_log = opt_bool(b, "includeLog").value_or(false);
        bool include_summary = opt_bool(b, "includeSummary").value_or(false);
        auto contact = opt_string(b, "contact");
        // Both values are discarded; the reads only refuse a present non-text value with 400.
        opt_string(b, "email");
        opt_string(b, "user_email");
        // A message of only whitespace is refused, but the untrimmed text is what gets stored.
        if (trim(message).empty()) refuse(400, "message must not be empty");
        auto id = s.store_->identity();
        // The feedback is tied to the signed-in account when there is one, and to no account
        // otherwise.
        auto fid = s.store_->add_feedback(message, include_log, include_summary, contact,
                                          id ? std::optional<std::int64_t>(id->user_id) : std::nullopt);
        reply(res, 200, json{{"ok", true}, {"id", fid}});
    }

    void client_version(const Request& req, Response& res) {
        auto platform = need_param(req, "platform");
        auto channel = need_param(req, "channel");
        auto r = client_version_reply(feed_file(), platform, channel, opt_param(req, "current"));
        // An error from the feed is rethrown, so the wrapper replies with its status like any
        // other refusal.
        if (auto* e = std::get_if<ApiError>(&r)) throw *e;
        reply(res, 200, std::get<json>(r));
    }

    void messages(const Request& req, Response& res) {
        auto platform = need_param(req, "platform");
        auto channel = need_param(req, "channel");
        auto r = messages_reply(feed_file(), platform, channel);
        if (auto* e = std::get_if<ApiError>(&r)) throw *e;
        reply(res, 200, std::get<json>(r));
    }

    // ---- watched folders and queue ---------------------------------------------

    void list_dirs(const Request&, Response& res) {
        json out = json::array();
        // Each watched folder is listed with its path and recursive flag, in the order the store
        // returns them.
        for (const auto& f : s.store_->folders()) out.push_back(json{{"path", f.path}, {"recursive", f.recursive}});
        reply(res, 200, out);
    }

    void add_dir(const Request& req, Response& res) {
        auto b = body_object(req);
        auto path = trim(need_string(b, "path"));
        // A folder is watched recursively unless the body says false.
        bool recursive = opt_bool(b, "recursive").value_or(true);
        // check_watch_path supplies an error text, empty when the path is acceptable, and the
        // normal form that is stored next to the path.
        auto check = check_watch_path(path);
        if (!check.error.empty()) refuse(400, check.error);
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path return false instead of
        // throwing.
        if (!fs::is_directory(path, ec)) refuse(400, "folder does not exist: " + path);
        // Watching the service's own data would upload its uploads again and again.
        if (is_same_or_inside(path, s.cfg_.data_dir) || is_same_or_inside(path, s.cfg_.storage_dir))
            refuse(400, "folder holds the service's own data: " + path);
        auto f = s.store_->add_folder(path, check.normal, recursive);
        // add_folder gives nothing back for a folder that is already watched, which becomes a 409.
        if (!f) refuse(409, "folder is already watched: " + path);
        // Wakes the watcher, so the folder list change is picked up before its next timed scan.
        s.watcher_->doorbell().ring();
        reply(res, 200, json{{"ok", true}, {"path", f->path}, {"recursive", f->recursive}});
    }

    void remove_dir(const Request& req, Response& res) {
        auto path = trim(need_param(req, "path"));
        if (path.empty()) refuse(400, "path is required");
        int removed = s.store_->remove_folder(path);
        // The store reports how many folders matched, and zero becomes a 404.
        if (removed == 0) refuse(404, "folder is not watched: " + path);
        s.watcher_->doorbell().ring();
        reply(res, 200, json{{"ok", true}, {"removed", removed}});
    }

    void queue(const Request& req, Response& res) {
        auto statuses = statuses_for(opt_param(req, "status"));
        // Defaults: 250 rows (allowed 1-1000), offset 0 (up to 1000000000), newest first.
        int limit = int_param(req, "limit", 250, 1, 1000);
        int offset = int_param(req, "offset", 0, 0, 1000000000);
        auto order = opt_param(req, "order", "newest");
        if (order != "oldest" && order != "newest") refuse(400, "order must be oldest or newest");
        json rows = json::array();
        // The last argument is true only for "oldest"; the order check above leaves "newest" as
        // the other case.
        for (const auto& r : s.store_->queue_page(statuses, limit, offset, order == "oldest")) {
            // A watched disk's names are bytes; their texts are listed as JSON can hold them.
            rows.push_back(json{{"id", r.id},
                                {"path", listed_text(r.path)},
                                {"status", r.status},
                                {"error", r.error ? json(listed_text(*r.error)) : json(nullptr)},
                                {"size", r.size},
                                {"updated_at", r.updated_at}});
        }
        reply(res, 200, json{{"rows", rows}});
    }

    void requeue(const Request&, Response& res) {
        int n = s.store_->requeue_errors();
        // The uploader is woken only when at least one errored row was put back.
        if (n > 0) s.uploader_->doorbell().ring();
        reply(res, 200, json{{"requeued", n}});
    }

    // ---- settings ----------------------------------------------------------------

    void get_verify(const Request&, Response& res) {
        // The flag is stored as "1" or "0"; an unset setting reads as false.
        reply(res, 200, json{{"verify_size", s.store_->setting("verify_size").value_or("0") == "1"}});
    }

    void set_verify(const Request& req, Response& res) {
        auto b = body_object(req);
        bool v = need_bool(b, "verify_size");
        s.store_->set_setting("verify_size", v ? "1" : "0");
        reply(res, 200, json{{"verify_size", v}});
    }

    void get_conflict(const Request&, Response& res) {
        // With no stored setting, the policy is reported as "unique".
        reply(res, 200, json{{"policy", s.store_->setting("restore_conflict").value_or("unique")}});
    }

    void set_conflict(const Request& req, Response& res) {
        auto b = body_object(req);
        auto policy = need_string(b, "policy");
        if (policy != "unique" && policy != "overwrite" && policy != "skip")
            refuse(400, "policy must be unique, overwrite or skip");
        s.store_->set_setting("restore_conflict", policy);
        reply(res, 200, json{{"policy", policy}});
    }

    void get_types(const Request&, Response& res) { reply(res, 200, json{{"exts", load_file_types(*s.store_)}}); }

    // The body is a bare array. Blank entries are skipped, and entries that normalize to the same
    // extension are kept once, in first-seen order.
    void set_types(const Request& req, Response& res) {
        auto b = body_json(req);
        if (!b.is_array()) refuse(400, "request body must be a JSON array of extensions");
        std::vector<std::string> exts;
        std::set<std::string> seen;
        for (const auto& e : b) {
            if (!e.is_string()) refuse(400, "every extension must be text");
            auto raw = e.get<std::string>();
            if (trim(raw).empty()) continue;
            auto n = normalize_extension(raw);
            // Any non-blank entry that does not normalize fails the whole request, and nothing is
            // saved.
            if (!n) refuse(400, "not a file extension: " + raw);
            if (seen.insert(*n).second) exts.push_back(*n);
        }
        save_file_types(*s.store_, exts);
        // Wakes the watcher, since the extension list decides which files it picks up.
        s.watcher_->doorbell().ring();
        reply(res, 200, json{{"exts", exts}});
    }

    // ---- restore -------------------------------------------------------------------

    void tree(const Request& req, Response& res) {
        // The query carries the bare number, e.g. "7"; prefixing "user_" reuses parse_user_root,
        // so "abc" or "" is refused as not a number.
        auto uid_text = need_param(req, "user_id");
        auto uid = parse_user_root("user_" + uid_text);
        if (!uid) refuse(400, "user_id must be a number");
        // The result is unused; the call only throws unless the id is the signed-in account's.
        signed_in_user(*uid);
        // With no prefix the root level is listed.
        auto prefix = opt_param(req, "prefix");
        auto r = list_tree_level(s.cfg_.storage_dir, *uid, prefix);
        if (auto* e = std::get_if<ApiError>(&r)) throw *e;
        json items = json::array();
        for (const auto& t : std::get<0>(r)) items.push_back(json{{"name", t.name}, {"is_dir", t.is_dir}});
        reply(res, 200, json{{"items", items}});
    }

    void plan(const Request& req, Response& res) {
        auto b = body_object(req);
        // Unlike the tree request, this body carries the root form, e.g. "user_7", not the bare
        // number.
        auto root = need_string(b, "user_id");
        auto uid = parse_user_root(root);
        if (!uid) refuse(400, "user_id must be user_ followed by the user id");
        signed_in_user(*uid);
        auto* items = field(b, "items");
        if (!items || !items->is_array()) refuse(400, "items must be a list of keys");
        std::vector<std::string> keys;
        for (const auto& k : *items) {
            if (!k.is_string()) refuse(400, "every key must be text");
            keys.push_back(k.get<std::string>());
        }
        // The mode is only echoed back in the reply and is not passed to the planner.
        auto mode = opt_string(b, "mode").value_or("auto");
        auto r = plan_restore(s.cfg_.storage_dir, *uid, keys);
        if (auto* e = std::get_if<ApiError>(&r)) throw *e;
        json files = json::array();
        json sizes = json::object();
        // The total is the sum of the planned files' sizes, and per_file_bytes maps each file id
        // to its size.
        std::int64_t total = 0;
        for (const auto& f : std::get<0>(r)) {
            files.push_back(f.id);
            sizes[f.id] = f.size;
            total += f.size;
        }
        reply(res, 200,
              json{{"ok", true},
                   {"mode", mode},
                   {"files", files},
                   {"per_file_bytes", sizes},
                   {"counts", {{"files", files.size()}}},
                   {"bytes", {{"selected", total}}}});
    }

    void begin(const Request& req, Response& res) {
        auto b = body_object(req);
        auto base = need_string(b, "restore_base");
        if (trim(base).empty()) refuse(400, "restore_base must not be empty");
        // The client's start time is kept when sent; otherwise the current UTC time is used.
        auto started_at = opt_string(b, "started_at").value_or(now_iso());
        auto bytes_planned = opt_count(b, "bytes_planned");
        auto* items = field(b, "items");
        if (!items || !items->is_array()) refuse(400, "items must be a list");
        std::vector<RestoreItemIn> in;
        for (const auto& it : *items) {
            if (!it.is_object()) refuse(400, "every item must be an object");
            // An id that names nothing storage can serve fails as its own item, at its download:
            // it never keeps the rest of the job from beginning.
            auto id = need_string(it, "id");
            // Each item's size is optional and passed on as given; only a negative or non-whole
            // size is refused.
            in.push_back(RestoreItemIn{id, opt_count(it, "size")});
        }
        // Checked after every item is validated, so a malformed item is reported before an empty
        // list would be.
        if (in.empty()) refuse(400, "items must not be empty");
        auto r = s.store_->begin_job(base, started_at, in, bytes_planned);
        // When the store does not open a new job, the reply is 409 with the running job's id and
        // start time, so the page can resume that job.
        if (!r.opened) {
            reply(res, 409,
                  json{{"ok", false},
                       {"error", "restore_already_running"},
                       {"running_job", {{"job_id", r.job.id}, {"started_at", r.job.started_at}}}});
            return;
        }
        reply(res, 200, json{{"ok", true}, {"job_id", r.job.id}, {"items_planned", r.job.items_planned}});
    }

    // The path is a file id, and the account comes from the stored identity rather than from the
    // request.
    void download(const Request& req, Response& res) {
        auto path = need_param(req, "path");
        auto user = signed_in_user(std::nullopt);
        auto r = open_download(s.cfg_.storage_dir, user, path);
        if (auto* e = std::get_if<ApiError>(&r)) throw *e;
        // The file as it was checked: a link put in its place since is not followed.
        int fd = std::get<Fd>(r).release();
        struct stat st {};
        // fstat runs on the open descriptor, so the size and type are those of the file that was
        // actually opened.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            refuse(404, "no such file: " + path);
        }
        // A restore's downloads are written to their file once; a cached copy would only cost disk.
        res.set_header("Cache-Control", "no-store");
        // A zero-size file gets an explicit empty body, and the descriptor is closed at once.
        if (st.st_size == 0) {
            // httplib sends no Content-Length for an empty provider.
            ::close(fd);
            res.status = 200;
            res.set_content("", "application/octet-stream");
            return;
        }
        // Streamed in chunks: a large file is never held whole in memory.
        auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        // One 1 MiB buffer is shared by every call of this response's provider.
        auto buf = std::make_shared<std::vector<char>>(1024 * 1024);
        res.status = 200;
        // The exact length is announced up front, and httplib asks for successive byte ranges by
        // offset and length.
        res.set_content_provider(static_cast<size_t>(st.st_size), "application/octet-stream",
                                 [file, buf](size_t offset, size_t length, httplib::DataSink& sink) {
                                     size_t want = std::min(length, buf->size());
                                     // pread reads at an explicit offset, so no shared file
                                     // position is kept between calls; a request for more than 1
                                     // MiB is served as a shorter write.
                                     ssize_t n = ::pread(*file, buf->data(), want, static_cast<off_t>(offset));
                                     // A read error, or end of file before the announced length,
                                     // returns false, which makes httplib stop sending.
                                     if (n <= 0) return false;
                                     return sink.write(buf->data(), static_cast<size_t>(n));
                                 });
    }

    void item_done(const Request& req, Response& res) {
        auto b = body_object(req);
        auto job = need_string(b, "job_id");
        auto item = need_string(b, "item_id");
        // The byte count is required and must be a whole number of at least 0.
        auto bytes = need_count(b, "bytes");
        refuse_report(s.store_->report_item(job, item, true, bytes, ""));
        reply(res, 200, json{{"ok", true}});
    }

    void item_failed(const Request& req, Response& res) {
        auto b = body_object(req);
        auto job = need_string(b, "job_id");
        auto item = need_string(b, "item_id");
        auto error = need_string(b, "error");
        // A failed item reports zero bytes along with its required error text.
        refuse_report(s.store_->report_item(job, item, false, 0, error));
        reply(res, 200, json{{"ok", true}});
    }

    void finish(const Request& req, Response& res) {
        auto b = body_object(req);
        auto job = need_string(b, "job_id");
        auto status = need_string(b, "status");
        // Only these two end states can be posted; any other status is refused with 400.
        if (status != "completed" && status != "partial") refuse(400, "status must be completed or partial");
        // Required for form only; its value is dropped.
        need_count(b, "bytes_restored");
        // The abandon form's counters are the page's copy of this service's
        // own; they are checked for form, and the service's are kept.
        for (const char* k : {"items_planned", "items_restored", "items_failed", "bytes_planned"}) opt_count(b, k);
        opt_string(b, "started_at");
        // The job is closed only if the store knows it and it is still open; otherwise this
        // refuses with 404 or 409.
        refuse_report(s.store_->finish_job(job, status));
        auto j = s.store_->job(job);
        // The reply carries the stored counters, not the ones posted in the body.
        auto out = job_json(*j);
        out["ok"] = true;
        reply(res, 200, out);
    }

    void running(const Request&, Response& res) {
        auto j = s.store_->running_job();
        // When no job is running, the job field is null, still with ok true.
        reply(res, 200, json{{"ok", true}, {"job", j ? job_json(*j) : json(nullptr)}});
    }

    void pending(const Request& req, Response& res) {
        auto job = need_param(req, "job_id");
        auto items = s.store_->pending_items(job);
        // An unknown job is answered directly with 404 and ok false, without going through refuse.
        if (!items) {
            reply(res, 404, json{{"ok", false}, {"detail", "unknown job"}});
            return;
        }
        json out = json::array();
        for (const auto& it : *items)
            out.push_back(json{{"item_id", it.item_id}, {"size", it.size ? json(*it.size) : json(nullptr)}});
        reply(res, 200, json{{"ok", true}, {"job_id", job}, {"items", out}});
    }
};

// Both directories are created before the database file inside data_dir is opened.
Service::Service(Config cfg) : cfg_(std::move(cfg)) {
    fs::create_directories(cfg_.data_dir);
    fs::create_directories(cfg_.storage_dir);
    store_ = std::make_unique<Store>(cfg_.data_dir / "backend.sqlite3");
    // The uploader and the watcher keep references to *store_, so the store is built first. The
    // watcher gets the uploader's doorbell, so it can wake the uploader. Neither worker is started
    // here.
    uploader_ = std::make_unique<Uploader>(*store_, cfg_.storage_dir, cfg_.scan_interval, cfg_.upload_delay);
    watcher_ = std::make_unique<Watcher>(*store_, cfg_.scan_interval,
                                         std::vector<fs::path>{cfg_.data_dir, cfg_.storage_dir},
                                         uploader_->doorbell());
}

// Workers are stopped before the members are destroyed, so no worker thread outlives the store it
// uses.
Service::~Service() { stop_workers(); }

void Service::start_workers() {
    uploader_->start();
    watcher_->start();
}

// The watcher is stopped first, since it rings the uploader's doorbell; the null checks skip any
// worker that was never built.
void Service::stop_workers() {
    if (watcher_) watcher_->stop();
    if (uploader_) uploader_->stop();
}

void Service::install(httplib::Server& server, int port) {
    // Every registered handler holds a copy of this shared_ptr, so Routes outlives install; Routes
    // refers to this Service, which must outlive the server.
    auto routes = std::make_shared<Routes>(Routes{*this, port});
    using Method = void (Routes::*)(const Request&, Response&);
    // Turns a Routes member into an httplib handler. ApiError becomes its own status and detail;
    // any other std::exception is logged to stderr with the method and path and answered with a
    // generic 500.
    auto wrap = [routes](Method m) {
        return [routes, m](const Request& req, Response& res) {
            try {
                ((*routes).*m)(req, res);
            } catch (const ApiError& e) {
                reply_error(res, e);
            } catch (const std::exception& e) {
                std::cerr << "quillorant-backend: " << req.method << " " << req.path << " failed: " << e.what()
                          << std::endl;
                reply_error(res, ApiError{500, "internal error"});
            }
        };
    };

    const std::string origin = cfg_.page_origin;
    const std::string host_ip = "127.0.0.1:" + std::to_string(port);
    const std::string host_name = "localhost:" + std::to_string(port);
    server.set_pre_routing_handler([=](const Request& req, Response& res) {
        // A page in the user's browser reaching this port through a name it
        // controls (DNS rebinding) sends its own Host; refuse it.
        auto host = req.get_header_value("Host");
        if (host != host_ip && host != host_name) {
            reply(res, 403, json{{"detail", "host not allowed"}});
            return httplib::Server::HandlerResponse::Handled;
        }
        // A request without Origin passes this check. A request with an Origin must match
        // page_origin exactly, and then gets the CORS reply headers.
        if (req.has_header("Origin")) {
            if (req.get_header_value("Origin") != origin) {
                reply(res, 403, json{{"detail", "origin not allowed"}});
                return httplib::Server::HandlerResponse::Handled;
            }
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Vary", "Origin");
        }
        // Preflight requests are answered here and never reach a route handler; a preflight
        // without an Origin is refused.
        if (req.method == "OPTIONS") {
            if (!req.has_header("Origin")) {
                reply(res, 403, json{{"detail", "origin not allowed"}});
                return httplib::Server::HandlerResponse::Handled;
            }
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
            res.set_header("Access-Control-Allow-Headers", "Content-Type");
            res.set_header("Access-Control-Max-Age", "600");
            // The private-network grant is sent only when the browser asks for it.
            if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
                res.set_header("Access-Control-Allow-Private-Network", "true");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled lets the request continue to the matching route.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
        // A reply that already has a body, such as a handler's own 404 with a detail, is left as
        // it is; only bare errors get a JSON detail.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        reply(res, res.status, json{{"detail", res.status == 404 ? "not found" : "request failed"}});
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Catches exceptions that the wrapper does not, such as thrown values that are not
    // std::exception, and answers with a plain 500 JSON error.
    server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        reply_error(res, ApiError{500, "internal error"});
    });

    // Route table: paths and methods map one to one onto Routes members, and each is wrapped for
    // error replies.
    server.Get("/health", wrap(&Routes::health));
    server.Get("/v2/user/me", wrap(&Routes::get_me));
    server.Post("/v2/user/me", wrap(&Routes::post_me));
    server.Post("/v2/identity/set", wrap(&Routes::identity_set));
    server.Post("/v2/public/users/login", wrap(&Routes::login));
    server.Get("/v2/public/users/profile", wrap(&Routes::profile));
    server.Post("/v2/public/users/set_password", wrap(&Routes::set_password));
    server.Post("/v2/feedback", wrap(&Routes::feedback));
    server.Get("/v2/public/client/version", wrap(&Routes::client_version));
    server.Get("/v2/public/messages", wrap(&Routes::messages));
    server.Get("/dirs", wrap(&Routes::list_dirs));
    server.Post("/dirs", wrap(&Routes::add_dir));
    server.Delete("/dirs", wrap(&Routes::remove_dir));
    server.Get("/queue", wrap(&Routes::queue));
    server.Post("/api/queue/requeue_errors", wrap(&Routes::requeue));
    server.Get("/settings/verify_size", wrap(&Routes::get_verify));
    server.Post("/settings/verify_size", wrap(&Routes::set_verify));
    server.Get("/settings/restore_conflict", wrap(&Routes::get_conflict));
    server.Post("/settings/restore_conflict", wrap(&Routes::set_conflict));
    server.Get("/settings/filetypes", wrap(&Routes::get_types));
    server.Post("/settings/filetypes", wrap(&Routes::set_types));
    server.Get("/restore/tree", wrap(&Routes::tree));
    server.Post("/restore/plan", wrap(&Routes::plan));
    server.Post("/restore/begin", wrap(&Routes::begin));
    server.Get("/restore/download", wrap(&Routes::download));
    server.Post("/restore/item/done", wrap(&Routes::item_done));
    server.Post("/restore/item/failed", wrap(&Routes::item_failed));
    server.Post("/restore/finish", wrap(&Routes::finish));
    server.Get("/restore/running", wrap(&Routes::running));
    server.Get("/restore/items/pending", wrap(&Routes::pending));
}

}  // namespace ql
