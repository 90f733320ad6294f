// Reply shapes and statuses of every endpoint, spoken to the real program.
#include <fstream>

#include "fixture.hpp"

using nlohmann::json;
using namespace qltest;

namespace {

class ApiTest : public ServiceTest {};

TEST_F(ApiTest, HealthReportsDatabaseSchemaVersion) {
    auto r = cli_->Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto j = parse(r);
    ASSERT_TRUE(j["db_schema_version"].is_number_integer());
    EXPECT_GE(j["db_schema_version"].get<int>(), 1);
}

TEST_F(ApiTest, AddUserCommandRefusesEmptyPasswordAndDuplicates) {
    auto env = svc_->env();
    EXPECT_NE(run_backend({"add-user", "--email", "x@example.org", "--name", "X"}, env, "").exit_code, 0);
    EXPECT_EQ(run_backend({"add-user", "--email", "x@example.org", "--name", "X"}, env, "pw\n").exit_code, 0);
    auto dup = run_backend({"add-user", "--email", "X@Example.org", "--name", "Y"}, env, "pw2\n");
    EXPECT_NE(dup.exit_code, 0);
    // The password never reaches the output.
    EXPECT_EQ(dup.out.find("pw2"), std::string::npos);
}

TEST_F(ApiTest, LoginAnswersUserOr401) {
    long id = add_ann();
    auto bad = post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "wrong"}});
    EXPECT_EQ(bad->status, 401);
    EXPECT_TRUE(parse(bad)["detail"].is_string());
    auto unknown = post_json(*cli_, "/v2/public/users/login", {{"email", "bob@example.org"}, {"password", "x"}});
    EXPECT_EQ(unknown->status, 401);

    auto ok = post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "correct horse"}});
    ASSERT_EQ(ok->status, 200);
    auto j = parse(ok);
    EXPECT_EQ(j["user_id"], id);
    EXPECT_EQ(j["name"], "Ann");
    // Logging in alone does not sign anyone in.
    EXPECT_EQ(parse(cli_->Get("/v2/user/me"))["registered"], false);
}

TEST_F(ApiTest, IdentityIsStoredOnlyAfterALogin) {
    long id = add_ann();
    auto me = parse(cli_->Get("/v2/user/me"));
    EXPECT_EQ(me["registered"], false);
    EXPECT_EQ(me["email"], "");

    auto early = post_json(*cli_, "/v2/identity/set", {{"email", "ann@example.org"}, {"user_id", id}});
    EXPECT_EQ(early->status, 403);
    EXPECT_EQ(parse(cli_->Get("/v2/user/me"))["registered"], false);

    sign_in(*cli_, id, "ann@example.org", "correct horse");
    me = parse(cli_->Get("/v2/user/me"));
    EXPECT_EQ(me["registered"], true);
    EXPECT_EQ(me["user_id"], id);
    EXPECT_EQ(me["email"], "ann@example.org");
    EXPECT_EQ(me["name"], "Ann");

    // An e-mail that does not belong to the id is refused.
    auto wrong = post_json(*cli_, "/v2/identity/set", {{"email", "eve@example.org"}, {"user_id", id}});
    EXPECT_EQ(wrong->status, 403);
}

TEST_F(ApiTest, ProfileLooksUpNameByEmail) {
    add_ann();
    auto r = cli_->Get("/v2/public/users/profile?email=ann%40example.org");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(parse(r)["name"], "Ann");
    EXPECT_EQ(cli_->Get("/v2/public/users/profile?email=nobody%40example.org")->status, 404);
    EXPECT_EQ(cli_->Get("/v2/public/users/profile")->status, 400);
}

TEST_F(ApiTest, SetPasswordChangesHashOfSignedInAccountOnly) {
    long id = sign_in_ann();
    svc_->add_user("bob@example.org", "Bob", "bobs pw");
    auto other = post_json(*cli_, "/v2/public/users/set_password", {{"email", "bob@example.org"}, {"password", "x"}});
    EXPECT_EQ(other->status, 403);
    auto wrong_current = post_json(*cli_, "/v2/public/users/set_password",
                                   {{"email", "ann@example.org"}, {"password", "new"}, {"current_password", "nope"}});
    EXPECT_EQ(wrong_current->status, 403);

    auto ok = post_json(*cli_, "/v2/public/users/set_password", {{"email", " Ann@Example.org "}, {"password", "new pw"}});
    ASSERT_EQ(ok->status, 200) << ok->body;
    EXPECT_EQ(post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "correct horse"}})->status, 401);
    auto relog = post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "new pw"}});
    EXPECT_EQ(relog->status, 200);
    EXPECT_EQ(parse(relog)["user_id"], id);
    // Bob's password is untouched.
    EXPECT_EQ(post_json(*cli_, "/v2/public/users/login", {{"email", "bob@example.org"}, {"password", "bobs pw"}})->status, 200);
}

TEST_F(ApiTest, FeedbackIsStored) {
    auto r = post_json(*cli_, "/v2/feedback",
                       {{"message", "hello"}, {"includeLog", true}, {"includeSummary", false}, {"contact", nullptr}});
    ASSERT_EQ(r->status, 200);
    auto j = parse(r);
    EXPECT_EQ(j["ok"], true);
    auto r2 = post_json(*cli_, "/v2/feedback",
                        {{"message", "again"}, {"includeLog", false}, {"includeSummary", true},
                         {"contact", "c@example.org"}, {"email", "c@example.org"}, {"user_email", "c@example.org"}});
    ASSERT_EQ(r2->status, 200);
    EXPECT_GT(parse(r2)["id"].get<long>(), j["id"].get<long>());
}

TEST_F(ApiTest, ClientFeedIsReadOnEveryRequest) {
    const char* q = "/v2/public/client/version?platform=windows&channel=stable&current=1.0.0";
    auto none = cli_->Get(q);
    ASSERT_EQ(none->status, 200);
    EXPECT_TRUE(parse(none).is_null());
    auto msgs = parse(cli_->Get("/v2/public/messages?platform=windows&channel=stable&version=1.0.0"));
    EXPECT_EQ(msgs["messages"], json::array());

    std::ofstream(svc_->data_dir() / "client-feed.json") << json{
        {"versions", {{{"platform", "windows"}, {"channel", "stable"}, {"latest", "1.2.0"}, {"mandatory", true},
                       {"notes", "Fixes"}, {"download_url", "https://example.org/q.exe"}}}},
        {"messages", {{{"id", 3}, {"title", "Hi"}, {"body", "B"}, {"severity", "warning"}},
                      {{"id", 4}, {"title", "Mac only"}, {"body", ""}, {"platforms", {"macos"}}}}}};
    auto v = parse(cli_->Get(q));
    EXPECT_EQ(v["latest"], "1.2.0");
    EXPECT_EQ(v["mandatory"], true);
    EXPECT_EQ(v["notes"], "Fixes");
    EXPECT_EQ(v["download_url"], "https://example.org/q.exe");
    EXPECT_EQ(v["has_update"], true);
    EXPECT_EQ(parse(cli_->Get("/v2/public/client/version?platform=windows&channel=stable&current=1.10.0"))["has_update"], false);
    EXPECT_TRUE(parse(cli_->Get("/v2/public/client/version?platform=macos&channel=stable&current=")).is_null());
    msgs = parse(cli_->Get("/v2/public/messages?platform=windows&channel=stable&version=1.0.0"));
    ASSERT_EQ(msgs["messages"].size(), 1u);
    EXPECT_EQ(msgs["messages"][0]["id"], 3);
    EXPECT_EQ(msgs["messages"][0]["severity"], "warning");

    std::ofstream(svc_->data_dir() / "client-feed.json") << "{ broken";
    EXPECT_EQ(cli_->Get(q)->status, 500);
    EXPECT_EQ(cli_->Get("/v2/public/client/version?channel=stable")->status, 400);
}

TEST_F(ApiTest, WatchedFoldersAddListRemove) {
    auto photos = tmp_.path() / "Photos";
    std::filesystem::create_directories(photos);
    auto add = post_json(*cli_, "/dirs", {{"path", "  " + photos.string() + "  "}, {"recursive", false}});
    ASSERT_EQ(add->status, 200) << add->body;
    auto list = parse(cli_->Get("/dirs"));
    ASSERT_EQ(list, json::array({{{"path", photos.string()}, {"recursive", false}}}));

    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {photos.string(), 409},                     // duplicate
        {photos.string() + "/", 409},               // same folder, other spelling
        {(tmp_.path() / "missing").string(), 400},  // does not exist
        {"relative/dir", 400},
        {photos.string() + "/../Photos", 400},
        {"", 400},
        {svc_->storage_dir().string(), 400},  // the service's own data
    };
    for (const auto& c : cases) {
        auto r = post_json(*cli_, "/dirs", {{"path", c.path}, {"recursive", true}});
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_TRUE(parse(r)["detail"].is_string()) << c.path;
    }

    EXPECT_EQ(cli_->Delete(("/dirs?path=" + httplib::detail::encode_query_param(photos.string())).c_str())->status, 200);
    EXPECT_EQ(parse(cli_->Get("/dirs")), json::array());
    auto again = cli_->Delete(("/dirs?path=" + httplib::detail::encode_query_param(photos.string())).c_str());
    EXPECT_EQ(again->status, 404);
    EXPECT_TRUE(parse(again)["detail"].is_string());
}

TEST_F(ApiTest, SettingsReadAndWrite) {
    EXPECT_EQ(parse(cli_->Get("/settings/verify_size")), json({{"verify_size", false}}));
    EXPECT_EQ(post_json(*cli_, "/settings/verify_size", {{"verify_size", true}})->status, 200);
    EXPECT_EQ(parse(cli_->Get("/settings/verify_size")), json({{"verify_size", true}}));
    EXPECT_EQ(post_json(*cli_, "/settings/verify_size", {{"verify_size", "yes"}})->status, 400);

    EXPECT_EQ(parse(cli_->Get("/settings/restore_conflict")), json({{"policy", "unique"}}));
    EXPECT_EQ(post_json(*cli_, "/settings/restore_conflict", {{"policy", "skip"}})->status, 200);
    EXPECT_EQ(parse(cli_->Get("/settings/restore_conflict")), json({{"policy", "skip"}}));
    EXPECT_EQ(post_json(*cli_, "/settings/restore_conflict", {{"policy", "rename"}})->status, 400);
    EXPECT_EQ(parse(cli_->Get("/settings/restore_conflict")), json({{"policy", "skip"}}));

    auto defaults = parse(cli_->Get("/settings/filetypes"))["exts"];
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), ".jpg"), defaults.end());
    auto saved = post_json(*cli_, "/settings/filetypes", json::array({".JPG", " png ", ".jpg", ".Tiff"}));
    ASSERT_EQ(saved->status, 200);
    EXPECT_EQ(parse(saved)["exts"], json::array({".jpg", ".png", ".tiff"}));
    EXPECT_EQ(parse(cli_->Get("/settings/filetypes"))["exts"], json::array({".jpg", ".png", ".tiff"}));
    EXPECT_EQ(post_json(*cli_, "/settings/filetypes", json::array({".a/b"}))->status, 400);
    EXPECT_EQ(post_json(*cli_, "/settings/filetypes", json{{"exts", {".jpg"}}})->status, 400);
    EXPECT_EQ(parse(cli_->Get("/settings/filetypes"))["exts"], json::array({".jpg", ".png", ".tiff"}));
}

TEST_F(ApiTest, QueueValidatesPagingAndRequeueCounts) {
    auto r = cli_->Get("/queue?status=pending&limit=250&offset=0&order=oldest");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(parse(r)["rows"], json::array());
    for (const char* bad : {"/queue?status=sleeping", "/queue?limit=0", "/queue?limit=1001", "/queue?offset=-1",
                            "/queue?limit=ten", "/queue?order=random"}) {
        auto b = cli_->Get(bad);
        EXPECT_EQ(b->status, 400) << bad;
        EXPECT_TRUE(parse(b)["detail"].is_string()) << bad;
    }
    auto rq = cli_->Post("/api/queue/requeue_errors", "", "application/json");
    ASSERT_EQ(rq->status, 200);
    EXPECT_EQ(parse(rq), json({{"requeued", 0}}));
}

TEST_F(ApiTest, RestoreTreeListsOneLevel) {
    long id = sign_in_ann();
    std::string u = "user_" + std::to_string(id);
    auto root = parse(cli_->Get(("/restore/tree?user_id=" + std::to_string(id) + "&prefix=").c_str()));
    EXPECT_EQ(root["items"], json::array());  // nothing stored yet

    put_stored(u + "/sources/My Photos/2020/a.jpg", "a");
    put_stored(u + "/sources/My Photos/b.jpg", "bb");
    root = parse(cli_->Get(("/restore/tree?user_id=" + std::to_string(id) + "&prefix=").c_str()));
    EXPECT_EQ(root["items"], json::array({{{"name", "sources"}, {"is_dir", true}}}));
    // Form encoding: "+" is a blank.
    auto level = parse(cli_->Get(("/restore/tree?user_id=" + std::to_string(id) + "&prefix=sources%2FMy+Photos").c_str()));
    EXPECT_EQ(level["items"], json::array({{{"name", "2020"}, {"is_dir", true}}, {{"name", "b.jpg"}, {"is_dir", false}}}));
    EXPECT_EQ(cli_->Get(("/restore/tree?user_id=" + std::to_string(id) + "&prefix=sources%2Fnone").c_str())->status, 404);
    EXPECT_EQ(cli_->Get("/restore/tree?user_id=999&prefix=")->status, 403);
    EXPECT_EQ(cli_->Get("/restore/tree?prefix=")->status, 400);
}

TEST_F(ApiTest, RestorePlanExpandsFolderKeys) {
    long id = sign_in_ann();
    std::string u = "user_" + std::to_string(id);
    put_stored(u + "/sources/P/a.jpg", "aaa");
    put_stored(u + "/sources/P/sub/b.jpg", "bbbbb");
    put_stored(u + "/sources/Q/c.jpg", "c");
    auto r = post_json(*cli_, "/restore/plan",
                       {{"user_id", u}, {"items", {"/" + u + "/sources/P/", u + "/sources/P/a.jpg", u + "/sources/Q/c.jpg"}},
                        {"mode", "auto"}});
    ASSERT_EQ(r->status, 200) << r->body;
    auto p = parse(r);
    EXPECT_EQ(p["files"], json::array({u + "/sources/P/a.jpg", u + "/sources/P/sub/b.jpg", u + "/sources/Q/c.jpg"}));
    EXPECT_EQ(p["per_file_bytes"][u + "/sources/P/sub/b.jpg"], 5);
    EXPECT_EQ(p["counts"]["files"], 3);
    EXPECT_EQ(p["bytes"]["selected"], 9);

    auto missing = post_json(*cli_, "/restore/plan", {{"user_id", u}, {"items", {u + "/sources/P/zzz.jpg"}}, {"mode", "auto"}});
    EXPECT_EQ(missing->status, 404);
    auto other = post_json(*cli_, "/restore/plan", {{"user_id", "user_999"}, {"items", json::array()}, {"mode", "auto"}});
    EXPECT_EQ(other->status, 403);
}

TEST_F(ApiTest, RestoreJobLifecycle) {
    json items = json::array({{{"id", "user_1/sources/P/a.jpg"}, {"path", "user_1/sources/P/a.jpg"}, {"size", 3}},
                              {{"id", "user_1/sources/P/b.jpg"}, {"path", "user_1/sources/P/b.jpg"}, {"size", nullptr}},
                              {{"id", "user_1/sources/P/c.jpg"}, {"path", "user_1/sources/P/c.jpg"}, {"size", 4}}});
    EXPECT_EQ(parse(cli_->Get("/restore/running")), json({{"ok", true}, {"job", nullptr}}));
    auto begin = post_json(*cli_, "/restore/begin",
                           {{"restore_base", "/restore/here"}, {"items", items}, {"bytes_planned", 10},
                            {"started_at", "2026-01-02T03:04:05.678Z"}});
    ASSERT_EQ(begin->status, 200) << begin->body;
    auto b = parse(begin);
    EXPECT_EQ(b["ok"], true);
    ASSERT_TRUE(b["job_id"].is_string());
    std::string job = b["job_id"];

    auto second = parse(post_json(*cli_, "/restore/begin",
                                  {{"restore_base", "/else"}, {"items", items}, {"bytes_planned", nullptr},
                                   {"started_at", "2026-01-02T09:00:00.000Z"}}));
    EXPECT_EQ(second["ok"], false);
    EXPECT_EQ(second["error"], "restore_already_running");
    EXPECT_EQ(second["running_job"]["job_id"], job);
    EXPECT_EQ(second["running_job"]["started_at"], "2026-01-02T03:04:05.678Z");

    EXPECT_EQ(post_json(*cli_, "/restore/item/done", {{"job_id", job}, {"item_id", "user_1/sources/P/a.jpg"}, {"bytes", 3}})->status, 200);
    EXPECT_EQ(post_json(*cli_, "/restore/item/failed", {{"job_id", job}, {"item_id", "user_1/sources/P/b.jpg"}, {"error", "disk full"}})->status, 200);
    EXPECT_EQ(post_json(*cli_, "/restore/item/done", {{"job_id", job}, {"item_id", "user_1/sources/P/zzz"}, {"bytes", 1}})->status, 404);

    auto running = parse(cli_->Get("/restore/running"));
    ASSERT_EQ(running["ok"], true);
    auto j = running["job"];
    EXPECT_EQ(j["id"], job);
    EXPECT_EQ(j["restore_base"], "/restore/here");
    EXPECT_EQ(j["started_at"], "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(j["items_planned"], 3);
    EXPECT_EQ(j["items_restored"], 1);
    EXPECT_EQ(j["bytes_planned"], 10);
    EXPECT_EQ(j["bytes_restored"], 3);

    auto pending = parse(cli_->Get(("/restore/items/pending?job_id=" + job).c_str()));
    EXPECT_EQ(pending["ok"], true);
    EXPECT_EQ(pending["items"], json::array({{{"item_id", "user_1/sources/P/c.jpg"}, {"size", 4}}}));

    // The abandon form, with the page's copy of the counters.
    auto fin = post_json(*cli_, "/restore/finish",
                         {{"job_id", job}, {"status", "partial"}, {"items_planned", 3}, {"items_restored", 1},
                          {"items_failed", 2}, {"bytes_planned", 10}, {"bytes_restored", 3},
                          {"started_at", "2026-01-02T03:04:05.678Z"}});
    ASSERT_EQ(fin->status, 200) << fin->body;
    EXPECT_EQ(parse(fin)["status"], "partial");
    EXPECT_EQ(parse(cli_->Get("/restore/running"))["job"], nullptr);
    EXPECT_EQ(post_json(*cli_, "/restore/finish", {{"job_id", job}, {"status", "completed"}, {"bytes_restored", 0}})->status, 409);
    EXPECT_EQ(post_json(*cli_, "/restore/item/done", {{"job_id", job}, {"item_id", "user_1/sources/P/c.jpg"}, {"bytes", 4}})->status, 409);

    // A new job may open now.
    EXPECT_EQ(parse(post_json(*cli_, "/restore/begin", {{"restore_base", "/x"}, {"items", items}, {"bytes_planned", nullptr},
                                                        {"started_at", "2026-01-03T00:00:00.000Z"}}))["ok"], true);
}

TEST_F(ApiTest, UnknownJobAndMissingDownload) {
    sign_in_ann();
    for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
             {"/restore/item/done", {{"job_id", "job_nope"}, {"item_id", "x"}, {"bytes", 1}}},
             {"/restore/item/failed", {{"job_id", "job_nope"}, {"item_id", "x"}, {"error", "e"}}},
             {"/restore/finish", {{"job_id", "job_nope"}, {"status", "completed"}, {"bytes_restored", 0}}}}) {
        auto r = post_json(*cli_, path, body);
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_TRUE(parse(r)["detail"].is_string()) << path;
    }
    auto p = cli_->Get("/restore/items/pending?job_id=job_nope");
    EXPECT_EQ(p->status, 404);
    EXPECT_EQ(parse(p)["ok"], false);

    auto d = cli_->Get("/restore/download?path=user_1%2Fsources%2Fnothing.jpg");
    EXPECT_EQ(d->status, 404);
    EXPECT_TRUE(parse(d)["detail"].is_string());
}

// A restore writes each download to its file once; a cached copy would only be written to disk again.
TEST_F(ApiTest, DownloadStreamsWithLengthAndIsNeverCached) {
    long id = sign_in_ann();
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    put_stored("user_" + std::to_string(id) + "/sources/a b.jpg", content);
    auto r = cli_->Get(("/restore/download?path=user_" + std::to_string(id) + "%2Fsources%2Fa%20b.jpg").c_str());
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_TRUE(r->body == content);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");

    put_stored("user_" + std::to_string(id) + "/sources/empty.jpg", "");
    auto empty = cli_->Get(("/restore/download?path=user_" + std::to_string(id) + "%2Fsources%2Fempty.jpg").c_str());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
    EXPECT_TRUE(empty->body.empty());
    EXPECT_EQ(empty->get_header_value("Cache-Control"), "no-store");
}

TEST_F(ApiTest, RestoreNeedsSignedInAccount) {
    EXPECT_EQ(cli_->Get("/restore/tree?user_id=1&prefix=")->status, 401);
    EXPECT_EQ(cli_->Get("/restore/download?path=user_1%2Fsources%2Fa.jpg")->status, 401);
    EXPECT_EQ(post_json(*cli_, "/restore/plan", {{"user_id", "user_1"}, {"items", json::array()}, {"mode", "auto"}})->status, 401);
}

TEST_F(ApiTest, UnknownRouteAnswersJson404) {
    auto r = cli_->Get("/no/such/thing");
    EXPECT_EQ(r->status, 404);
    EXPECT_TRUE(parse(r)["detail"].is_string());
}

}  // namespace
