// Who may talk to the service, and what a request may reach.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.hpp"

using nlohmann::json;
using namespace qltest;

namespace {

class SecurityTest : public ServiceTest {};

// Nobody else may listen on the service's port beside it, not even with SO_REUSEPORT (a second
// service would silently get a share of the pages' requests).
TEST_F(SecurityTest, SecondListenerOnThePortRefused) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(svc_->port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    int rc = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    close(sock);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EADDRINUSE);
}

TEST_F(SecurityTest, PreflightAnsweredForPageOriginOnly) {
    httplib::Headers page{{"Origin", "webshell://localhost"}, {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type"}};
    auto ok = cli_->Options("/dirs", page);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);
    EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "webshell://localhost");
    EXPECT_NE(ok->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
    EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    // The page keeps its preflights instead of sending one before every JSON request.
    EXPECT_EQ(ok->get_header_value("Access-Control-Max-Age"), "600");

    httplib::Headers evil{{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}};
    auto refused = cli_->Options("/dirs", evil);
    EXPECT_EQ(refused->status, 403);
    EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
}

TEST_F(SecurityTest, ForeignOriginGetsNoCorsAndNoEffect) {
    auto page = cli_->Get("/health", httplib::Headers{{"Origin", "webshell://localhost"}});
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Access-Control-Allow-Origin"), "webshell://localhost");

    auto evil = cli_->Get("/health", httplib::Headers{{"Origin", "null"}});
    EXPECT_EQ(evil->status, 403);
    EXPECT_FALSE(evil->has_header("Access-Control-Allow-Origin"));

    // A simple cross-site POST (no preflight) must not change anything.
    auto dir = tmp_.path() / "d";
    std::filesystem::create_directories(dir);
    auto post = cli_->Post("/dirs", httplib::Headers{{"Origin", "https://evil.example"}},
                           json{{"path", dir.string()}, {"recursive", true}}.dump(), "text/plain");
    EXPECT_EQ(post->status, 403);
    EXPECT_EQ(parse(cli_->Get("/dirs")), json::array());
}

TEST_F(SecurityTest, ForeignHostRefused) {
    for (std::string host : {"evil.example:" + std::to_string(svc_->port()), std::string("127.0.0.1:1"), std::string("127.0.0.1")}) {
        auto r = cli_->Get("/health", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << host;
    }
    auto local = cli_->Get("/health", httplib::Headers{{"Host", "localhost:" + std::to_string(svc_->port())}});
    EXPECT_EQ(local->status, 200);
}

TEST_F(SecurityTest, TraversalRefused) {
    long id = sign_in_ann();
    std::string u = "user_" + std::to_string(id);
    put_stored(u + "/sources/P/a.jpg", "a");
    put_stored("user_999/sources/secret.jpg", "THEIRS-CONTENT");
    write_file(tmp_.path() / "outside.jpg", "OUTSIDE-CONTENT");
    // A link inside storage that points out of it.
    std::filesystem::create_directory_symlink(tmp_.path(), svc_->storage_dir() / u / "sources" / "link");

    auto enc = [](const std::string& s) { return httplib::detail::encode_query_param(s); };
    const std::vector<std::string> downloads = {
        u + "/sources/../../user_999/sources/secret.jpg", "../outside.jpg", "/etc/passwd", u + "/sources/./P/a.jpg",
        u + "//sources/P/a.jpg", "user_999/sources/secret.jpg", u + "/sources/link/outside.jpg",
        u + "\\..\\user_999\\sources\\secret.jpg", ""};
    for (const std::string& path : downloads) {
        auto r = cli_->Get(("/restore/download?path=" + enc(path)).c_str());
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->status >= 400 && r->status < 500) << path << " " << r->status;
        EXPECT_EQ(r->body.find("OUTSIDE-CONTENT"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("THEIRS-CONTENT"), std::string::npos) << path;
    }
    for (const std::string prefix : {"../..", "sources/..", "/etc", "sources/link"}) {
        auto r = cli_->Get(("/restore/tree?user_id=" + std::to_string(id) + "&prefix=" + enc(prefix)).c_str());
        EXPECT_TRUE(r->status >= 400 && r->status < 500) << prefix << " " << r->status;
    }
    const std::vector<std::string> keys = {"/" + u + "/sources/../../", "/" + u + "/sources/link/",
                                           u + "/../user_999/sources/secret.jpg"};
    for (const std::string& key : keys) {
        auto r = post_json(*cli_, "/restore/plan", {{"user_id", u}, {"items", {key}}, {"mode", "auto"}});
        EXPECT_TRUE(r->status >= 400 && r->status < 500) << key << " " << r->status;
    }
    // A link is not followed when a folder is planned either.
    auto plan = parse(post_json(*cli_, "/restore/plan", {{"user_id", u}, {"items", {"/" + u + "/sources/"}}, {"mode", "auto"}}));
    EXPECT_EQ(plan["files"], json::array({u + "/sources/P/a.jpg"}));
}

// Links inside one account's storage that lead into another's: checked against storage as a
// whole they passed, and account 1 downloaded account 2's files.
TEST_F(SecurityTest, LinksIntoAnotherAccountRefusedOnTreePlanAndDownload) {
    long ann = sign_in_ann();
    long bob = svc_->add_user("bob@example.org", "Bob", "bob pw");
    std::string a = "user_" + std::to_string(ann), b = "user_" + std::to_string(bob);
    put_stored(a + "/sources/P/own.jpg", "OWN");
    put_stored(b + "/sources/Q/theirs.jpg", "THEIRS-CONTENT");
    auto storage = svc_->storage_dir();
    namespace fs = std::filesystem;
    fs::create_directory_symlink(storage / b / "sources/Q", storage / a / "sources/folder-link");
    fs::create_symlink(storage / b / "sources/Q/theirs.jpg", storage / a / "sources/P/file-link.jpg");
    fs::create_directory_symlink(storage / b, storage / a / "sources/root-link");
    // A link that stays inside the account is only another name for its own files.
    fs::create_directory_symlink(storage / a / "sources/P", storage / a / "sources/alias");

    auto enc = [](const std::string& s) { return httplib::detail::encode_query_param(s); };
    for (const std::string& key : {a + "/sources/folder-link/theirs.jpg", a + "/sources/P/file-link.jpg",
                                  a + "/sources/root-link/sources/Q/theirs.jpg"}) {
        auto r = cli_->Get(("/restore/download?path=" + enc(key)).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << key;
        EXPECT_EQ(r->body.find("THEIRS-CONTENT"), std::string::npos) << key;
    }
    for (const std::string prefix : {"sources/folder-link", "sources/root-link", "sources/root-link/sources/Q"}) {
        auto r = cli_->Get(("/restore/tree?user_id=" + std::to_string(ann) + "&prefix=" + enc(prefix)).c_str());
        EXPECT_EQ(r->status, 403) << prefix << " " << r->body;
    }
    for (const std::string& key : {"/" + a + "/sources/folder-link/", "/" + a + "/sources/root-link/",
                                  a + "/sources/P/file-link.jpg", a + "/sources/folder-link/theirs.jpg"}) {
        auto r = post_json(*cli_, "/restore/plan", {{"user_id", a}, {"items", {key}}, {"mode", "auto"}});
        EXPECT_EQ(r->status, 403) << key << " " << r->body;
    }
    auto own = cli_->Get(("/restore/download?path=" + enc(a + "/sources/alias/own.jpg")).c_str());
    EXPECT_EQ(own->status, 200);
    EXPECT_EQ(own->body, "OWN");

    // An account folder that is itself a link to another account's is refused as a whole.
    fs::remove_all(storage / a);
    fs::create_directory_symlink(storage / b, storage / a);
    auto r = cli_->Get(("/restore/download?path=" + enc(a + "/sources/Q/theirs.jpg")).c_str());
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(cli_->Get(("/restore/tree?user_id=" + std::to_string(ann) + "&prefix=sources").c_str())->status, 403);
}

// The uploader resolves its copies' places the same way: a link where a watched folder's copies
// go must not carry one account's files into another's storage.
TEST_F(SecurityTest, UploadThroughALinkIntoAnotherAccountRefused) {
    long ann = sign_in_ann();
    long bob = svc_->add_user("bob@example.org", "Bob", "bob pw");
    auto storage = svc_->storage_dir();
    std::filesystem::create_directories(storage / ("user_" + std::to_string(bob)) / "sources/Photos");
    std::filesystem::create_directories(storage / ("user_" + std::to_string(ann)) / "sources");
    std::filesystem::create_directory_symlink(storage / ("user_" + std::to_string(bob)) / "sources/Photos",
                                              storage / ("user_" + std::to_string(ann)) / "sources/Photos");
    write_file(tmp_.path() / "Photos/a.jpg", "ANN-ONLY");
    ASSERT_EQ(post_json(*cli_, "/dirs", {{"path", (tmp_.path() / "Photos").string()}, {"recursive", true}})->status, 200);
    json errors;
    ASSERT_TRUE(eventually([&] {
        errors = parse(cli_->Get("/queue?status=error"))["rows"];
        return !errors.empty();
    }));
    EXPECT_NE(errors[0]["error"].get<std::string>().find("outside the account"), std::string::npos) << errors[0];
    EXPECT_FALSE(std::filesystem::exists(storage / ("user_" + std::to_string(bob)) / "sources/Photos/a.jpg"));
}

TEST_F(SecurityTest, MalformedBodiesAnswer400) {
    const char* posts[] = {"/v2/user/me", "/v2/identity/set", "/v2/public/users/login", "/v2/public/users/set_password",
                           "/v2/feedback", "/dirs", "/settings/verify_size", "/settings/restore_conflict",
                           "/settings/filetypes", "/restore/plan", "/restore/begin", "/restore/item/done",
                           "/restore/item/failed", "/restore/finish"};
    for (const char* path : posts) {
        for (const std::string body : {"{not json", "", "[1,", "{}", "\"text\"", "{\"email\": 5, \"path\": [], \"job_id\": {}}"}) {
            auto r = cli_->Post(path, body, "application/json");
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, 400) << path << " " << body;
            auto j = json::parse(r->body, nullptr, false);
            EXPECT_TRUE(j.is_object() && j["detail"].is_string()) << path << " " << body;
        }
    }
    // The service still answers afterwards.
    EXPECT_EQ(cli_->Get("/health")->status, 200);
}

// An item id that storage cannot serve never keeps the rest of a job from beginning: the job is
// opened, that one item's download is refused (and nothing outside storage is read), its failure
// can be reported, and the other items are served.
TEST_F(SecurityTest, AnItemIdStorageCannotServeFailsAloneAtItsDownload) {
    long id = sign_in_ann();
    std::string u = "user_" + std::to_string(id);
    put_stored(u + "/sources/P/a.jpg", "a");
    json items = json::array();
    const std::vector<std::string> unservable = {"../../etc/passwd", u + "//x", ""};
    for (const std::string& item : {unservable[0], u + "/sources/P/a.jpg", unservable[1], unservable[2]})
        items.push_back({{"id", item}, {"path", item}, {"size", 1}});
    auto begin = post_json(*cli_, "/restore/begin",
                           {{"restore_base", "/x"}, {"items", items}, {"bytes_planned", nullptr},
                            {"started_at", "2026-01-01T00:00:00.000Z"}});
    ASSERT_EQ(begin->status, 200) << begin->body;
    std::string job = parse(begin)["job_id"];
    auto enc = [](const std::string& s) { return httplib::detail::encode_query_param(s); };
    for (const std::string& bad : unservable) {
        auto d = cli_->Get(("/restore/download?path=" + enc(bad)).c_str());
        EXPECT_EQ(d->status, 400) << bad;
        EXPECT_EQ(parse(d)["detail"], "invalid path: " + bad);
        EXPECT_EQ(post_json(*cli_, "/restore/item/failed", {{"job_id", job}, {"item_id", bad}, {"error", "refused"}})->status, 200);
    }
    auto good = cli_->Get(("/restore/download?path=" + enc(u + "/sources/P/a.jpg")).c_str());
    EXPECT_EQ(good->status, 200);
    EXPECT_EQ(good->body, "a");
    EXPECT_EQ(parse(cli_->Get("/restore/running"))["job"]["items_failed"], 3);
}

TEST_F(SecurityTest, PasswordsNeverWrittenOutInTheClear) {
    add_ann();
    post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "TOPSECRET-PW"}});
    post_json(*cli_, "/v2/public/users/login", {{"email", "ann@example.org"}, {"password", "correct horse"}});
    svc_->stop(SIGTERM);
    auto out = svc_->output();
    EXPECT_EQ(out.find("TOPSECRET-PW"), std::string::npos);
    EXPECT_EQ(out.find("correct horse"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(svc_->data_dir())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find("TOPSECRET-PW"), std::string::npos) << e.path();
        EXPECT_EQ(content.find("correct horse"), std::string::npos) << e.path();
    }
}

}  // namespace
