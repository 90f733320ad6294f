// Path and text rules that keep requests inside storage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <sqlite3.h>

#include "client_feed.hpp"
#include "request_framing.hpp"
#include "store.hpp"
#include "storage_paths.hpp"
#include "watcher.hpp"

namespace fs = std::filesystem;

TEST(SplitKey, RefusesEverythingThatIsNotPlainSteps) {
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"user_1/sources/a b.jpg", true}, {"user_1", true},          {"", false},
        {"/user_1/a", false},             {"user_1/", false},        {"user_1//a", false},
        {"user_1/../x", false},           {"..", false},             {"user_1/./a", false},
        {"user_1/a\\..\\b", false},       {"user_1/...", true},      {"user_1/..a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ql::split_key(c.key).has_value(), c.ok) << c.key;
    EXPECT_FALSE(ql::split_key(std::string("user_1/a\0b", 10)).has_value());
}

TEST(ResolveUnder, RefusesLinksThatLeaveRoot) {
    fs::path base = fs::temp_directory_path() / ("ql-unit-" + std::to_string(::getpid()));
    fs::create_directories(base / "root/inside");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside/x") << "x";
    std::error_code ec;
    fs::create_directory_symlink(base / "outside", base / "root/out", ec);
    fs::create_directory_symlink(base / "root/inside", base / "root/in", ec);
    EXPECT_TRUE(ql::resolve_under(base / "root", {"inside", "missing.jpg"}).has_value());
    EXPECT_TRUE(ql::resolve_under(base / "root", {"in"}).has_value());
    EXPECT_FALSE(ql::resolve_under(base / "root", {"out", "x"}).has_value());
    EXPECT_FALSE(ql::resolve_under(base / "root", {"out"}).has_value());
    // A root that is itself a link holds nothing, whatever it points at.
    fs::create_directory_symlink(base / "root", base / "alias", ec);
    EXPECT_FALSE(ql::resolve_under(base / "alias", {"inside"}).has_value());
    EXPECT_EQ(ql::resolve_under(base / "root", {"in", "a.jpg"}), fs::canonical(base) / "root/inside/a.jpg");
    fs::remove_all(base);
}

TEST(WatchPath, NeedsAbsolutePathWithoutParentSteps) {
    EXPECT_EQ(ql::check_watch_path("/a/b/").normal, "/a/b");
    EXPECT_EQ(ql::check_watch_path("/a//b").normal, "/a/b");
    EXPECT_EQ(ql::check_watch_path("/").normal, "/");
    EXPECT_FALSE(ql::check_watch_path("a/b").error.empty());
    EXPECT_FALSE(ql::check_watch_path("/a/../b").error.empty());
    EXPECT_FALSE(ql::check_watch_path("").error.empty());
}

TEST(UserRoot, OnlyUserAndPositiveDigits) {
    EXPECT_EQ(ql::parse_user_root("user_42"), 42);
    EXPECT_FALSE(ql::parse_user_root("user_0"));
    EXPECT_FALSE(ql::parse_user_root("user_"));
    EXPECT_FALSE(ql::parse_user_root("user_4x"));
    EXPECT_FALSE(ql::parse_user_root("42"));
    EXPECT_FALSE(ql::parse_user_root("user_-1"));
}

TEST(Extensions, NormalisedToLowerCaseWithDot) {
    EXPECT_EQ(ql::normalize_extension(" JPG "), ".jpg");
    EXPECT_EQ(ql::normalize_extension(".Tiff"), ".tiff");
    EXPECT_FALSE(ql::normalize_extension(""));
    EXPECT_FALSE(ql::normalize_extension("."));
    EXPECT_FALSE(ql::normalize_extension("a/b"));
    EXPECT_FALSE(ql::normalize_extension("..jpg"));
}

TEST(Versions, ComparedByNumberPerPart) {
    EXPECT_TRUE(ql::version_newer("1.10.0", "1.9.2"));
    EXPECT_FALSE(ql::version_newer("1.9.2", "1.10.0"));
    EXPECT_FALSE(ql::version_newer("1.0.0", "1.0.0"));
    EXPECT_FALSE(ql::version_newer("1.0", "1.0.0"));
    EXPECT_TRUE(ql::version_newer("1.0.1", "1.0"));
}

TEST(ScanFolder, HonoursTypesRecursionAndSkippedFolders) {
    fs::path base = fs::temp_directory_path() / ("ql-scan-" + std::to_string(::getpid()));
    for (const char* f : {"a.JPG", "b.txt", "sub/c.png", "sub/deep/d.jpg", "own/e.jpg"}) {
        fs::create_directories((base / f).parent_path());
        std::ofstream(base / f) << f;
    }
    ql::Folder folder{1, base.string(), base.string(), true, "x"};
    auto names = [](const std::vector<ql::SeenFile>& v) {
        std::vector<std::string> out;
        for (const auto& f : v) out.push_back(f.rel_path);
        return out;
    };
    EXPECT_EQ(names(ql::scan_folder(folder, {".jpg", ".png"}, {base / "own"})),
              (std::vector<std::string>{"a.JPG", "sub/c.png", "sub/deep/d.jpg"}));
    folder.recursive = false;
    EXPECT_EQ(names(ql::scan_folder(folder, {".jpg", ".png"}, {})), (std::vector<std::string>{"a.JPG"}));
    EXPECT_TRUE(ql::scan_folder(folder, {}, {}).empty());
    fs::remove_all(base);
}

TEST(Store, UpgradesOlderSchemaAndKeepsData) {
    fs::path base = fs::temp_directory_path() / ("ql-db-" + std::to_string(::getpid()));
    fs::create_directories(base);
    auto db_file = base / "backend.sqlite3";
    std::int64_t id = 0;
    {
        ql::Store store(db_file);
        id = *store.add_user("a@example.org", "A", "hash");
    }
    // Turn the file back into a version 1 database: no restore or feedback tables.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "DROP TABLE restore_items; DROP TABLE restore_jobs; DROP TABLE feedback;"
                               "PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        ql::Store store(db_file);
        EXPECT_EQ(store.schema_version(), ql::Store::kSchemaVersion);
        EXPECT_EQ(store.user_by_email("a@example.org")->id, id);
        EXPECT_GT(store.add_feedback("works", false, false, std::nullopt, std::nullopt), 0);
    }
    // A database from a newer program is left alone.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 99;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    EXPECT_THROW(ql::Store{db_file}, ql::StoreError);
    fs::remove_all(base);
}

TEST(FrameRequest, FindsTheEndOfOneRequestOrRefusesItsFraming) {
    using ql::Framing;
    const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
    struct Case {
        std::string in;
        Framing state;
        size_t size;  // when complete
    } cases[] = {
        {"GET /x HTTP/1.1\r\nHost: h", Framing::incomplete, 0},
        {"GET /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y", Framing::complete, 28},
        {head + "Content-Length: 5\r\n\r\nhel", Framing::incomplete, 0},
        {head + "content-length: 5\r\n\r\nhello" + "GET", Framing::complete, head.size() + 21 + 5},
        {head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", Framing::complete, head.size() + 40 + 5},
        {head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", Framing::malformed, 0},
        {head + "Content-Length: -1\r\n\r\n", Framing::malformed, 0},
        {head + "Content-Length: 1001\r\n\r\n", Framing::body_too_large, 0},
        {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nX", Framing::complete, head.size() + 30 + 15},
        {head + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: v\r\n\r\n", Framing::complete, head.size() + 30 + 25},
        {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", Framing::incomplete, 0},
        {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", Framing::malformed, 0},
        {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Framing::malformed, 0},
        {head + "Transfer-Encoding: chunked\r\n\r\n3e9\r\n", Framing::body_too_large, 0},
        {head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", Framing::malformed, 0},
        {head + "Transfer-Encoding: gzip\r\n\r\n", Framing::malformed, 0},
        {"GET /x HTTP/1.1\r\nX: " + std::string(600, 'a'), Framing::head_too_large, 0},
    };
    ql::FramingLimits limits{512, 1000};
    for (const auto& c : cases) {
        auto f = ql::frame_request(c.in, limits);
        EXPECT_EQ(f.state, c.state) << c.in;
        if (c.state == Framing::complete) {
            EXPECT_EQ(f.size, c.size) << c.in;
        }
    }
    const std::string expecting =
        head + "Accept-Encoding: gzip, br\r\nExpect: 100-Continue\r\nContent-Length: 2\r\naccept-encoding: x\r\n\r\n";
    auto f = ql::frame_request(expecting, limits);
    EXPECT_TRUE(f.expects_continue);
    EXPECT_EQ(f.state, Framing::incomplete);
    std::vector<std::string> withheld;
    for (const auto& line : f.withheld) withheld.push_back(expecting.substr(line.at, line.len));
    EXPECT_EQ(withheld, (std::vector<std::string>{"Accept-Encoding: gzip, br\r\n", "Expect: 100-Continue\r\n",
                                                  "accept-encoding: x\r\n"}));
}
