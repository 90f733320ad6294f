// Whole journeys: back up real folders, restore them, survive a kill -9.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "fixture.hpp"

using nlohmann::json;
using namespace qltest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which the
// polling checks below treat as not yet there.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads one page of the queue through /queue and returns only its "rows" array; a missing reply or
// any status but 200 throws, so a failed read never looks like an empty list. The default limit of
// 1000 covers every list these tests build.
json queue(httplib::Client& c, const std::string& status, int limit = 1000, int offset = 0,
           const std::string& order = "oldest") {
    auto r = c.Get(("/queue?status=" + status + "&limit=" + std::to_string(limit) + "&offset=" +
                    std::to_string(offset) + "&order=" + order).c_str());
    if (!r || r->status != 200) throw std::runtime_error("queue read failed");
    return json::parse(r->body)["rows"];
}

// Waits until the done list holds n rows; returns it.
json wait_done(httplib::Client& c, size_t n) {
    json done;
    // A timeout is recorded but does not stop the test, so later checks can still report what did
    // arrive.
    if (!eventually([&] { return (done = queue(c, "done")).size() >= n; }))
        ADD_FAILURE() << "only " << done.size() << " of " << n << " files reached done";
    return done;
}

// Gives every file its own content and length, so a mix-up shows: i = 2 adds 194 'x's, i = 0 adds
// none, and 52 is the first i to reach the largest length.
std::string content_for(int i) { return "file " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 97 % 5000), 'x'); }

// Lists one level of the stored tree for an account; the prefix is encoded because names here hold
// spaces, colons, '%' and bytes that are not UTF-8.
json level(httplib::Client& c, long uid, const std::string& prefix) {
    auto r = c.Get(("/restore/tree?user_id=" + std::to_string(uid) + "&prefix=" +
                    httplib::detail::encode_query_param(prefix)).c_str());
    if (!r || r->status != 200) throw std::runtime_error("tree read failed: " + (r ? r->body : std::string()));
    return json::parse(r->body)["items"];
}

// Each test owns a temporary folder holding the service's data and the source folders it backs up;
// tests start their own ServiceProcess, so a killed one can be restarted on the same data folder.
class ScenarioTest : public ::testing::Test {
protected:
    TempDir tmp_;
    fs::path data() const { return tmp_.path() / "data"; }
    fs::path src() const { return tmp_.path() / "src"; }
};

TEST_F(ScenarioTest, BackUpThenRestoreEveryFile) {
    write_file(src() / "Photos/a.jpg", "alpha");
    write_file(src() / "Photos/nested/deeper/b.JPG", "bravo, upper-case extension");
    write_file(src() / "Photos/nested/c.png", std::string(300000, 'c'));
    // .txt is not yet watched, so only four of the five files are expected done; b.JPG counts
    // despite its upper-case extension.
    write_file(src() / "Photos/notes.txt", "not a watched type");
    write_file(src() / "elsewhere/Photos/d.jpg", "delta");

    ServiceProcess svc(data());
    svc.start();
    long uid = svc.add_user("Ann@Example.org", "Ann", "pw of ann");
    auto c = svc.client();
    sign_in(*c, uid, "ann@example.org", "pw of ann");
    ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "Photos").string()}, {"recursive", true}})->status, 200);
    ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "elsewhere/Photos").string()}, {"recursive", true}})->status, 200);

    auto done = wait_done(*c, 4);
    ASSERT_EQ(done.size(), 4u);
    std::set<std::string> paths;
    for (const auto& r : done) {
        paths.insert(r["path"].get<std::string>());
        EXPECT_TRUE(r["id"].is_number());
        EXPECT_TRUE(r["error"].is_null());
    }
    EXPECT_EQ(paths.count((src() / "Photos/notes.txt").string()), 0u);
    // The unwatched file was not queued at all: all four rows are done ones.
    EXPECT_EQ(queue(*c, "").size(), 4u);  // nothing else queued

    // Two folders with the same last name are kept apart.
    std::string u = "user_" + std::to_string(uid);
    EXPECT_EQ(level(*c, uid, ""), json::array({{{"name", "sources"}, {"is_dir", true}}}));
    // The second folder whose last name is "Photos" is stored as "Photos (2)".
    EXPECT_EQ(level(*c, uid, "sources"),
              json::array({{{"name", "Photos"}, {"is_dir", true}}, {{"name", "Photos (2)"}, {"is_dir", true}}}));
    EXPECT_EQ(level(*c, uid, "sources/Photos"),
              json::array({{{"name", "a.jpg"}, {"is_dir", false}}, {{"name", "nested"}, {"is_dir", true}}}));
    EXPECT_EQ(level(*c, uid, "sources/Photos (2)"), json::array({{{"name", "d.jpg"}, {"is_dir", false}}}));

    // The item names the folder with a leading and a trailing slash, and the plan expands it to
    // its three files.
    auto plan = parse(post_json(*c, "/restore/plan", {{"user_id", u}, {"items", {"/" + u + "/sources/Photos/"}}, {"mode", "auto"}}));
    ASSERT_EQ(plan["counts"]["files"], 3);
    // Byte counts: "alpha" is 5, the b.JPG text is 27, c.png is 300000.
    EXPECT_EQ(plan["bytes"]["selected"], 5 + 27 + 300000);

    json items = json::array();
    // Each planned key serves as both the item's id and its path, sized from the plan's
    // per_file_bytes.
    for (const auto& f : plan["files"]) items.push_back({{"id", f}, {"path", f}, {"size", plan["per_file_bytes"][f.get<std::string>()]}});
    auto begin = parse(post_json(*c, "/restore/begin",
                                 {{"restore_base", (tmp_.path() / "restored").string()}, {"items", items},
                                  {"bytes_planned", plan["bytes"]["selected"]}, {"started_at", "2026-12-16T08:00:00.000Z"}}));
    ASSERT_EQ(begin["ok"], true);
    std::string job = begin["job_id"];

    std::int64_t restored = 0;
    for (const auto& f : plan["files"]) {
        std::string id = f;
        auto d = c->Get(("/restore/download?path=" + httplib::detail::encode_query_param(id)).c_str());
        ASSERT_EQ(d->status, 200) << id;
        // Strips the stored prefix so the download can be compared with the source file it came
        // from.
        std::string rel = id.substr((u + "/sources/Photos/").size());
        EXPECT_TRUE(d->body == slurp(src() / "Photos" / rel)) << id;
        ASSERT_EQ(post_json(*c, "/restore/item/done", {{"job_id", job}, {"item_id", id}, {"bytes", d->body.size()}})->status, 200);
        restored += static_cast<std::int64_t>(d->body.size());
    }
    // Once every item is reported done, the job has nothing pending, and after finish no job is
    // running.
    EXPECT_EQ(parse(c->Get(("/restore/items/pending?job_id=" + job).c_str()))["items"], json::array());
    auto fin = parse(post_json(*c, "/restore/finish", {{"job_id", job}, {"status", "completed"}, {"bytes_restored", restored}}));
    EXPECT_EQ(fin["ok"], true);
    EXPECT_EQ(fin["bytes_restored"], restored);
    EXPECT_EQ(parse(c->Get("/restore/running"))["job"], nullptr);

    // A changed file is uploaded again, once.
    write_file(src() / "Photos/a.jpg", "alpha, edited");
    EXPECT_TRUE(eventually([&] { return slurp(svc.storage_dir() / u / "sources/Photos/a.jpg") == "alpha, edited"; }));
    // The edited file reuses its queue row: the queue still holds four rows.
    EXPECT_EQ(queue(*c, "").size(), 4u);

    // New watched types apply to the next scan.
    ASSERT_EQ(post_json(*c, "/settings/filetypes", json::array({".jpg", ".png", ".txt"}))->status, 200);
    // Adding .txt brings notes.txt in on the next scan, making five done rows.
    auto last = wait_done(*c, 5);
    EXPECT_EQ(slurp(svc.storage_dir() / u / "sources/Photos/notes.txt"), "not a watched type");

    // The files left unchanged stayed done, untouched, through all those scans: each was uploaded once.
    auto unchanged = [&](json rows) {
        json out = json::array();
        for (const auto& r : rows)
            if (r["path"] != (src() / "Photos/a.jpg").string() && r["path"] != (src() / "Photos/notes.txt").string())
                out.push_back(r);
        return out;
    };
    EXPECT_EQ(unchanged(last), unchanged(done));
    EXPECT_EQ(unchanged(done).size(), 3u);
    EXPECT_EQ(svc.stop(SIGTERM), 0);
}

// A file below `folder` through names of any length, made one name at a time: a path past
// PATH_MAX cannot be made whole.
void write_deep(const fs::path& folder, const std::vector<std::string>& names, const std::string& content) {
    // Each level is opened relative to the one above, so no call ever takes a path longer than one
    // name.
    fs::create_directories(folder);
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        ::mkdirat(at, names[i].c_str(), 0755);
        int next = ::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
    }
    int fd = ::openat(at, names.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ::close(at);
}

// Every name a Linux disk holds is backed up and given back, byte for byte: a colon, a leading
// letter and colon, a backslash, NFC beside NFD, a name that is not UTF-8 (listed in its form, in
// the tree, the plan and the queue, and downloaded from it), and a folder path past PATH_MAX.
TEST_F(ScenarioTest, EveryNameALinuxDiskHoldsIsBackedUpListedAndGivenBack) {
    const std::vector<std::string> deep = [] {
        std::vector<std::string> names(22, std::string(200, 'd'));
        names.push_back("deep.txt");
        return names;
    }();
    std::string deep_rel;
    for (const auto& n : deep) deep_rel += (deep_rel.empty() ? "" : "/") + n;
    // Each name is one case from the test's title; "caf\xe9.jpg" holds a single byte that is not
    // UTF-8, while the two "café" names differ only in how the accent is encoded.
    const std::map<std::string, std::string> files = {
        {"a:b/inside.txt", "in a:b"},
        {"C:drive-like.txt", "drive-like"},
        {"Algorithm::Diff.3pm.gz", "two colons"},
        {"system-systemd\\x2dcryptsetup.slice", "backslash"},
        {"caf\xc3\xa9.txt", "nfc"},
        {"cafe\xcc\x81.txt", "nfd"},
        {"caf\xe9.jpg", "latin-1"},
    };
    for (const auto& [rel, content] : files) write_file(src() / "Names" / rel, content);
    write_deep(src() / "Names", deep, "past PATH_MAX");
    ASSERT_GT((src() / "Names" / deep_rel).string().size(), static_cast<size_t>(PATH_MAX));

    ServiceProcess svc(data());
    svc.start();
    long uid = svc.add_user("ann@example.org", "Ann", "pw of ann");
    auto c = svc.client();
    sign_in(*c, uid, "ann@example.org", "pw of ann");
    // The watched types are set before the folder is added, so its first scan already covers every
    // extension used here.
    ASSERT_EQ(post_json(*c, "/settings/filetypes", json::array({".txt", ".jpg", ".gz", ".slice"}))->status, 200);
    ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "Names").string()}, {"recursive", true}})->status, 200);
    // The seven named files plus the deep one.
    const size_t count = files.size() + 1;
    auto done = wait_done(*c, count);
    EXPECT_EQ(queue(*c, "error"), json::array());
    // The queue's rows read, the one that is not UTF-8 in its form.
    std::set<std::string> paths;
    for (const auto& r : done) paths.insert(r["path"].get<std::string>());
    // The queue row for the non-UTF-8 name shows its listed form, "%E9" in place of the raw byte.
    EXPECT_EQ(paths.count((src() / "Names/caf%E9.jpg").string()), 1u);
    EXPECT_EQ(paths.count((src() / "Names" / deep_rel).string()), 1u);

    // The tree lists every level, the deep ones too.
    std::string u = "user_" + std::to_string(uid);
    auto names_at = [&](const std::string& prefix) {
        std::set<std::string> names;
        for (const auto& e : level(*c, uid, prefix)) names.insert(e["name"].get<std::string>());
        return names;
    };
    EXPECT_EQ(names_at("sources/Names"),
              (std::set<std::string>{"Algorithm::Diff.3pm.gz", "C:drive-like.txt", "a:b", "caf%E9.jpg", "caf\xc3\xa9.txt",
                                     "cafe\xcc\x81.txt", std::string(200, 'd'), "system-systemd\\x2dcryptsetup.slice"}));
    std::string prefix = "sources/Names";
    for (size_t i = 0; i + 1 < deep.size(); ++i) prefix += "/" + deep[i];
    EXPECT_EQ(names_at(prefix), std::set<std::string>{"deep.txt"});

    // The plan lists each file once, under the key its download takes back.
    auto plan = parse(post_json(*c, "/restore/plan", {{"user_id", u}, {"items", {"/" + u + "/sources/Names/"}}, {"mode", "auto"}}));
    ASSERT_EQ(plan["counts"]["files"], count) << plan.dump();
    std::map<std::string, std::string> expected;
    // Expected downloads are keyed by listed form: the key "caf%E9.jpg" must give back the content
    // of the file whose name has the raw byte.
    for (const auto& [rel, content] : files) expected[u + "/sources/Names/" + (rel == "caf\xe9.jpg" ? "caf%E9.jpg" : rel)] = content;
    expected[u + "/sources/Names/" + deep_rel] = "past PATH_MAX";
    std::map<std::string, std::string> given;
    for (const auto& f : plan["files"]) {
        auto d = c->Get(("/restore/download?path=" + httplib::detail::encode_query_param(f.get<std::string>())).c_str());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, 200) << f;
        given[f.get<std::string>()] = d->body;
    }
    EXPECT_EQ(given, expected);
    // A refusal that quotes bytes which are no UTF-8 still reads as JSON, quoting them in the form.
    auto missing = c->Get(("/restore/download?path=" + httplib::detail::encode_query_param(u + "/gone\xff.txt")).c_str());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(parse(missing)["detail"], "no such file: " + u + "/gone%FF.txt");
}

TEST_F(ScenarioTest, KillDuringUploadsLosesNothing) {
    const int n = 30;
    // 30 files spread over three subfolders, each with its own content.
    for (int i = 0; i < n; ++i) write_file(src() / "Pics" / ("sub" + std::to_string(i % 3)) / ("p" + std::to_string(i) + ".jpg"), content_for(i));
    long uid = 0;
    std::set<long> done_before;
    {
        // The upload delay keeps uploads in progress long enough for the kill to land midway.
        ServiceProcess svc(data(), {{"QL_BACKEND_UPLOAD_DELAY_MS", "60"}});
        svc.start();
        uid = svc.add_user("ann@example.org", "Ann", "pw");
        auto c = svc.client();
        sign_in(*c, uid, "ann@example.org", "pw");
        ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "Pics").string()}, {"recursive", true}})->status, 200);
        for (const auto& r : wait_done(*c, 5)) done_before.insert(r["id"].get<long>());
        // SIGKILL gives the service no chance to clean up; the scope then ends this ServiceProcess
        // before the restart.
        svc.stop(SIGKILL);
    }
    ASSERT_GE(done_before.size(), 5u);
    // If all 30 were done before the kill, the test would prove nothing about interrupted uploads.
    ASSERT_LT(done_before.size(), static_cast<size_t>(n)) << "uploads finished before the kill";

    ServiceProcess again(data());
    again.start();
    auto c = again.client();
    // Still signed in after the restart, and nothing done was lost.
    EXPECT_EQ(parse(c->Get("/v2/user/me"))["registered"], true);
    std::set<long> done_now;
    for (const auto& r : queue(*c, "done")) done_now.insert(r["id"].get<long>());
    // Every row done before the kill is still done under the same id.
    for (long id : done_before) EXPECT_TRUE(done_now.count(id)) << id;

    auto done = wait_done(*c, n);
    EXPECT_EQ(done.size(), static_cast<size_t>(n));
    EXPECT_EQ(queue(*c, "").size(), static_cast<size_t>(n));
    std::string u = "user_" + std::to_string(uid);
    for (int i = 0; i < n; ++i) {
        auto rel = fs::path("sub" + std::to_string(i % 3)) / ("p" + std::to_string(i) + ".jpg");
        EXPECT_EQ(slurp(again.storage_dir() / u / "sources/Pics" / rel), content_for(i)) << rel;
    }
    // No half copies are left where restores look.
    size_t files = 0;
    // Counts regular files under the account's storage: exactly n means no partial copies survived
    // the kill.
    for (const auto& e : fs::recursive_directory_iterator(again.storage_dir() / u))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, static_cast<size_t>(n));
}

// Every report the service answered is still there after it is killed, the last one included.
TEST_F(ScenarioTest, KillAfterItemReportsLosesNoAnsweredReport) {
    const int n = 40, reported = 25;
    std::string job;
    {
        ServiceProcess svc(data());
        svc.start();
        auto c = svc.client();
        json items = json::array();
        // Items are keys only; nothing here uploads or signs in before the restore begins.
        for (int i = 0; i < n; ++i) items.push_back({{"id", "user_1/sources/K/f" + std::to_string(i) + ".jpg"}, {"size", 10}});
        auto begin = parse(post_json(*c, "/restore/begin",
                                     {{"restore_base", "/restored"}, {"items", items}, {"bytes_planned", 10 * n},
                                      {"started_at", "2026-12-16T08:00:00.000Z"}}));
        job = begin["job_id"];
        for (int i = 0; i < reported; ++i) {
            auto r = post_json(*c, "/restore/item/done",
                               {{"job_id", job}, {"item_id", "user_1/sources/K/f" + std::to_string(i) + ".jpg"}, {"bytes", 10}});
            ASSERT_EQ(r->status, 200);
        }
        // One last answered write just before the kill, checked below straight in the database
        // file.
        auto said = parse(post_json(*c, "/v2/feedback", {{"message", "said just before the kill"}}));
        svc.stop(SIGKILL);
        // Exactly one feedback row, the one whose id was answered.
        EXPECT_EQ(query_ids(data() / "backend.sqlite3", "SELECT id FROM feedback"), std::vector<long>{said["id"].get<long>()});
    }
    ServiceProcess again(data());
    again.start();
    auto c = again.client();
    auto running = parse(c->Get("/restore/running"))["job"];
    ASSERT_TRUE(running.is_object());
    EXPECT_EQ(running["job_id"], job);
    EXPECT_EQ(running["items_restored"], reported);
    EXPECT_EQ(running["bytes_restored"], 10 * reported);
    auto pending = parse(c->Get(("/restore/items/pending?job_id=" + job).c_str()))["items"];
    ASSERT_EQ(pending.size(), static_cast<size_t>(n - reported));
    // Pending items keep their order: the first not reported is f25.
    EXPECT_EQ(pending[0]["item_id"], "user_1/sources/K/f" + std::to_string(reported) + ".jpg");
}

TEST_F(ScenarioTest, QueueReadsInParallelWhileUploading) {
    const int n = 60;
    for (int i = 0; i < n; ++i) write_file(src() / "Many" / ("m" + std::to_string(i) + ".png"), content_for(i));
    // The upload delay keeps the uploader busy while the reads run.
    ServiceProcess svc(data(), {{"QL_BACKEND_UPLOAD_DELAY_MS", "30"}});
    svc.start();
    long uid = svc.add_user("ann@example.org", "Ann", "pw");
    auto c = svc.client();
    sign_in(*c, uid, "ann@example.org", "pw");
    ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "Many").string()}, {"recursive", false}})->status, 200);

    std::atomic<int> failures{0}, answers{0};
    size_t done_first = queue(*c, "done").size();
    // Rounds of the Queue screen's four reads at once, until the uploader has gone on meanwhile.
    int rounds = 0;
    // Each round reads the four lists at once from four threads, each with its own client; rounds
    // go on until at least three have run and the done list has grown meanwhile.
    bool progressed = eventually([&] {
        ++rounds;
        std::vector<std::thread> readers;
        for (const char* status : {"pending", "uploading", "done", "error"}) {
            readers.emplace_back([&, status] {
                auto own = svc.client();
                auto r = own->Get((std::string("/queue?status=") + status + "&limit=250&offset=0&order=oldest").c_str());
                // Parsing without exceptions keeps a malformed reply from throwing inside the
                // thread; it counts as a failure instead.
                if (!r || r->status != 200 || !json::parse(r->body, nullptr, false)["rows"].is_array()) ++failures;
                else ++answers;
            });
        }
        for (auto& t : readers) t.join();
        return rounds >= 3 && queue(*c, "done").size() > done_first;
    });
    EXPECT_TRUE(progressed);
    EXPECT_EQ(failures.load(), 0);
    // Every read in every round was answered.
    EXPECT_EQ(answers.load(), 4 * rounds);
}

TEST_F(ScenarioTest, VanishedFileGoesToErrorAndCanBeRequeued) {
    for (int i = 0; i < 5; ++i) write_file(src() / "V" / ("v" + std::to_string(i) + ".jpg"), content_for(i));
    ServiceProcess svc(data());
    svc.start();
    long uid = svc.add_user("ann@example.org", "Ann", "pw");
    // With nobody signed in, the scan queues the files but nothing uploads.
    auto c = svc.client();
    // Nobody is signed in: files are queued but not uploaded.
    ASSERT_EQ(post_json(*c, "/dirs", {{"path", (src() / "V").string()}, {"recursive", true}})->status, 200);
    json pending;
    ASSERT_TRUE(eventually([&] { return (pending = queue(*c, "pending")).size() >= 5; }));
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(queue(*c, "done").size(), 0u);

    // Paging and order.
    auto first = queue(*c, "pending", 2, 0, "oldest");
    auto second = queue(*c, "pending", 2, 2, "oldest");
    auto newest = queue(*c, "pending", 1, 0, "newest");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // Oldest-first paging: the second page starts after the first ends, and newest-first puts the
    // last pending row first.
    EXPECT_LT(first[1]["id"].get<long>(), second[0]["id"].get<long>());
    EXPECT_EQ(newest[0]["id"], pending[4]["id"]);

    // The modification time is saved so the file can be put back exactly as it was.
    auto v2_mtime = fs::last_write_time(src() / "V/v2.jpg");
    fs::remove(src() / "V/v2.jpg");
    sign_in(*c, uid, "ann@example.org", "pw");
    wait_done(*c, 4);
    json errors;
    // The removed file ends in error, with "vanished" in its message.
    ASSERT_TRUE(eventually([&] { return !(errors = queue(*c, "error")).empty(); }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["path"], (src() / "V/v2.jpg").string());
    EXPECT_NE(errors[0]["error"].get<std::string>().find("vanished"), std::string::npos);

    // Put back exactly as it was, so that only the requeue (not a scan that
    // sees a changed file) brings it back.
    write_file(src() / "v2.staged", content_for(2));
    fs::last_write_time(src() / "v2.staged", v2_mtime);
    fs::rename(src() / "v2.staged", src() / "V/v2.jpg");
    // A file added after it is done once a scan has seen the folder since.
    write_file(src() / "V/v5.jpg", content_for(5));
    // Only v5 is new: v2 stays in error, as a scan sees it unchanged.
    wait_done(*c, 5);
    EXPECT_EQ(queue(*c, "error").size(), 1u);
    // Requeuing moves the one error row back; it then uploads, making six done rows.
    auto rq = parse(c->Post("/api/queue/requeue_errors", "", "application/json"));
    EXPECT_EQ(rq["requeued"], 1);
    wait_done(*c, 6);
    EXPECT_EQ(slurp(svc.storage_dir() / ("user_" + std::to_string(uid)) / "sources/V/v2.jpg"), content_for(2));
}

}  // namespace
