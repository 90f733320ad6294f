// Path and text rules that keep requests inside storage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include <fstream>

#include <sqlite3.h>

#include "client_feed.hpp"
#include "framing_check.hpp"
#include "request_framing.hpp"
#include "store.hpp"
#include "storage_paths.hpp"
#include "stored_names.hpp"
#include "watcher.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(SplitKey, RefusesEverythingThatIsNotPlainSteps) {
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"user_1/sources/a b.jpg", true}, {"user_1", true},          {"", false},
        {"/user_1/a", false},             {"user_1/", false},        {"user_1//a", false},
        {"user_1/../x", false},           {"..", false},             {"user_1/./a", false},
        {"user_1/a\\..\\b", true},        {"user_1/...", true},      {"user_1/..a", true},
        {"user_1/system-systemd\\x2dcryptsetup.slice", true},  // a backslash is a character of a name
    };
    for (const auto& c : cases) EXPECT_EQ(ql::split_key(c.key).has_value(), c.ok) << c.key;
    EXPECT_FALSE(ql::split_key(std::string("user_1/a\0b", 10)).has_value());
}

// A fixture folder, removed at the end.
struct Scratch {
    fs::path base = fs::temp_directory_path() / ("ql-unit-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() {
        fs::remove_all(base);
        fs::create_directories(base);
    }
    ~Scratch() { fs::remove_all(base); }
};

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(OpenUnder, FollowsLinksOnlyAsFarAsTheyStayBelowTheRoot) {
    Scratch s;
    const fs::path& base = s.base;
    fs::create_directories(base / "root/inside");
    fs::create_directories(base / "outside");
    std::ofstream(base / "root/inside/a.jpg") << "a";
    std::ofstream(base / "outside/x") << "x";
    fs::create_directory_symlink(base / "root/inside", base / "root/in");        // absolute, inside
    fs::create_directory_symlink("inside", base / "root/rel");                   // relative, inside
    fs::create_directory_symlink("inside/../inside", base / "root/round");       // through "..", inside
    fs::create_directory_symlink(base / "outside", base / "root/out");           // absolute, outside
    fs::create_directory_symlink("../outside", base / "root/up");                // relative, outside
    fs::create_symlink("loop", base / "root/loop");
    fs::create_directory_symlink(base / "root", base / "alias");
    using Reach = ql::StoredPlace::Reach;
    struct Case {
        std::vector<std::string> steps;
        Reach reach;
    } cases[] = {
        {{"inside", "a.jpg"}, Reach::found},   {{"in", "a.jpg"}, Reach::found},       {{"rel", "a.jpg"}, Reach::found},
        {{"round", "a.jpg"}, Reach::found},    {{"in"}, Reach::found},                {{"inside", "missing.jpg"}, Reach::absent},
        {{"nothing", "x"}, Reach::missing},    {{"inside", "a.jpg", "x"}, Reach::missing},
        {{"out"}, Reach::outside},             {{"out", "x"}, Reach::outside},        {{"up", "x"}, Reach::outside},
        {{"loop"}, Reach::failed},
    };
    for (const auto& c : cases) {
        auto place = ql::open_under(base / "root", c.steps, ql::StepNames::disk);
        std::string shown;
        for (const auto& step : c.steps) shown += "/" + step;
        EXPECT_EQ(static_cast<int>(place.reach), static_cast<int>(c.reach)) << shown;
        if (place.is_file()) {
            EXPECT_EQ(read_all(place.open_file().get()), "a") << shown;
        }
    }
    // The last step's own link, unfollowed, is the link itself.
    EXPECT_TRUE(S_ISLNK(ql::open_under(base / "root", {"out"}, ql::StepNames::disk, false).st.st_mode));
    // A root that is itself a link holds nothing, whatever it points at.
    EXPECT_EQ(ql::open_under(base / "alias", {"inside"}, ql::StepNames::disk).reach, Reach::outside);
}

// Past PATH_MAX the place is reached one name at a time, and made so with `make_folders`: no
// path the system is given is longer than one name.
TEST(OpenUnder, ReachesAndMakesPlacesPastPathMax) {
    Scratch s;
    fs::create_directories(s.base / "root");
    std::vector<std::string> steps(25, std::string(200, 'd'));
    steps.back() = "deep.jpg";
    auto made = ql::open_under(s.base / "root", steps, ql::StepNames::disk, false, true);
    ASSERT_EQ(made.reach, ql::StoredPlace::Reach::absent) << std::strerror(made.error);
    ql::Fd file(::openat(made.folder.get(), made.name.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(::write(file.get(), "deep", 4) == 4);
    auto found = ql::open_under(s.base / "root", steps, ql::StepNames::listed);
    ASSERT_TRUE(found.is_file()) << static_cast<int>(found.reach) << " " << std::strerror(found.error);
    EXPECT_EQ(read_all(found.open_file().get()), "deep");
    std::string path = (s.base / "root").string();
    for (const auto& step : steps) path += "/" + step;
    ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
    struct stat st {};
    ASSERT_TRUE(ql::stat_path(path, st));
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(read_all(ql::open_path(path, O_RDONLY).get()), "deep");
}

TEST(StoredNames, ListsUtf8AsItStandsAndAnythingElseInAFormThatLeadsBack) {
    struct Case {
        std::string name;
        std::string listed;
    } cases[] = {
        {"caf\xe9.jpg", "caf%E9.jpg"},                      // Latin-1 from an old disk
        {"100%\xff", "100%25%FF"},                          // a "%" of such a name is written too
        {"\xc3\xa9t\xc3", "\xc3\xa9t%C3"},                  // UTF-8 kept, a cut-off character not
        {"\xed\xa0\x80.txt", "%ED%A0%80.txt"},              // a surrogate is no UTF-8 character
        {"\xc0\xaf", "%C0%AF"},                             // nor is an overlong one
        {"\xf4\x90\x80\x80", "%F4%90%80%80"},              // nor anything past U+10FFFF
        {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},              // NFC
        {"cafe\xcc\x81.jpg", "cafe\xcc\x81.jpg"},            // NFD, apart from NFC
        {"My%20File.pdf", "My%20File.pdf"},                 // UTF-8: as it stands, "%" and all
        {"\xf0\x9f\x98\x80 a\\b:c", "\xf0\x9f\x98\x80 a\\b:c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ql::listed_text(c.name), c.listed) << c.listed;
        EXPECT_TRUE(ql::is_utf8(ql::listed_text(c.name))) << c.listed;
        if (!ql::is_utf8(c.name)) {
            EXPECT_EQ(ql::name_of_form(c.listed), c.name) << c.listed;
        }
    }
    // Only the one spelling the form gives leads back.
    for (const char* other : {"caf%e9.jpg", "caf%E", "%", "%41", "caf%C3%A9.jpg", "x%2", "My%20File.pdf"}) {
        EXPECT_EQ(ql::name_of_form(other), std::nullopt) << other;
    }
}

// A folder listed as the pages see it: names that are not UTF-8 in their form, each leading back
// to its own file; links left out; and a name whose form another name of the folder spells left
// out too, since a key in that form leads to the other.
TEST(ListStored, GivesListedNamesThatOpenTheirOwnFiles) {
    Scratch s;
    fs::create_directories(s.base / "root/F");
    auto put = [&](const std::string& name, const std::string& content) {
        std::ofstream(s.base / "root/F" / name, std::ios::binary) << content;
    };
    put("caf\xe9.jpg", "latin-1");
    put("caf\xc3\xa9.jpg", "nfc");
    put("a\\b.slice", "backslash");
    put("x\xff", "shadowed");
    put("x%FF", "literal");
    fs::create_directories(s.base / "root/F/a:b");
    fs::create_symlink(s.base / "root/F/a\\b.slice", s.base / "root/F/link");
    auto folder = ql::open_under(s.base / "root", {"F"}, ql::StepNames::listed);
    ASSERT_TRUE(folder.is_folder());
    auto entries = ql::list_stored(folder.open_folder().get(), true);
    ASSERT_TRUE(entries);
    std::vector<std::string> listed;
    for (const auto& e : *entries) {
        listed.push_back(e.listed + (e.is_dir ? "/" : ""));
        if (e.is_dir) continue;
        auto file = ql::open_under(s.base / "root", {"F", e.listed}, ql::StepNames::listed);
        ASSERT_TRUE(file.is_file()) << e.listed;
        EXPECT_EQ(file.name, e.disk);
        EXPECT_EQ(static_cast<size_t>(e.size), read_all(file.open_file().get()).size()) << e.listed;
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"a:b/", "a\\b.slice", "caf%E9.jpg", "caf\xc3\xa9.jpg", "x%FF"}));
    EXPECT_EQ(read_all(ql::open_under(s.base / "root", {"F", "caf%E9.jpg"}, ql::StepNames::listed).open_file().get()), "latin-1");
    EXPECT_EQ(read_all(ql::open_under(s.base / "root", {"F", "x%FF"}, ql::StepNames::listed).open_file().get()), "literal");
    // The uploader's own steps are disk names: a form is only a name there.
    EXPECT_EQ(ql::open_under(s.base / "root", {"F", "caf%E9.jpg"}, ql::StepNames::disk).reach, ql::StoredPlace::Reach::absent);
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

namespace {

using ql::Framing;

struct FramingCase {
    std::string in;
    Framing state;
    size_t size = 0;  // when complete
};

// The bytes, short and with their line ends in sight, for a failure's message.
std::string shown(const std::string& in) {
    std::string out;
    for (char c : in.substr(0, 100)) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    return in.size() > 100 ? out + "..." : out;
}

// Every prefix of the bytes is decided as "incomplete" or as the whole is, and a complete request
// is read by the library just as it was framed.
void expect_one_reading(const FramingCase& c, const ql::FramingLimits& limits) {
    auto f = ql::frame_request(c.in, limits);
    EXPECT_EQ(f.state, c.state) << shown(c.in);
    std::vector<size_t> every;
    for (size_t i = 1; i < c.in.size(); ++i) every.push_back(i);
    EXPECT_EQ(qltest::decided_alike_at_cuts(c.in, f, every, limits), "") << shown(c.in);
    if (f.state != Framing::complete || c.state != Framing::complete) return;
    EXPECT_EQ(f.size, c.size) << shown(c.in);
    qltest::LibraryReader library(limits.max_body);
    bool goes_on = false;
    EXPECT_EQ(qltest::library_reads_alike(c.in, f, every, library, goes_on), "") << shown(c.in);
}

const std::string kPost = "POST /x HTTP/1.1\r\nHost: h\r\n";
const std::string kChunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";

}  // namespace

TEST(FrameRequest, FindsTheEndOfOneRequestOrRefusesItsFraming) {
    const std::string& head = kPost;
    FramingCase cases[] = {
        {"GET /x HTTP/1.1\r\nHost: h", Framing::incomplete},
        {"GET /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y", Framing::complete, 28},
        {head + "Content-Length: 5\r\n\r\nhel", Framing::incomplete},
        {head + "content-length: 5\r\n\r\nhello" + "GET", Framing::complete, head.size() + 21 + 5},
        {head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", Framing::complete, head.size() + 40 + 5},
        {head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", Framing::malformed},
        {head + "Content-Length: -1\r\n\r\n", Framing::malformed},
        {head + "Content-Length: +5\r\n\r\nhello", Framing::malformed},
        {head + "Content-Length: 1001\r\n\r\n", Framing::body_too_large},
        {kChunked + "5\r\nhello\r\n0\r\n\r\nX", Framing::complete, kChunked.size() + 15},
        {kChunked + "5;x=y\r\nhello\r\n0\r\n\r\n", Framing::complete, kChunked.size() + 19},
        {kChunked + "5 ;x=\"y z\"\r\nhello\r\n000\r\n\r\n", Framing::complete, kChunked.size() + 26},
        {kChunked + "5\r\nhel", Framing::incomplete},
        {kChunked + "5\r\nhelloXX0\r\n\r\n", Framing::malformed},
        {kChunked + "zz\r\n", Framing::malformed},
        {kChunked + "3e9\r\n", Framing::body_too_large},
        {"GET /x HTTP/1.1\r\nX: " + std::string(600, 'a'), Framing::head_too_large},
        {"HEAD /x HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\n\r\n", Framing::complete, 48},
        {"DELETE /dirs?path=%2Fa HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab", Framing::complete, 65},
        {"POST /x??a=1 HTTP/1.1\r\nHost: h\r\nX-Empty:\r\nX-Escaped: a%20b\r\n\r\n", Framing::complete, 62},
    };
    for (const auto& c : cases) expect_one_reading(c, {512, 1000});

    const std::string expecting =
        head + "Accept-Encoding: gzip, br\r\nExpect: 100-Continue\r\nContent-Length: 2\r\naccept-encoding: x\r\n\r\n";
    auto f = ql::frame_request(expecting, {512, 1000});
    EXPECT_TRUE(f.expects_continue);
    EXPECT_EQ(f.state, Framing::incomplete);
    std::vector<std::string> withheld;
    for (const auto& field : f.fields)
        if (field.withheld) withheld.push_back(expecting.substr(field.line.at, field.line.len));
    EXPECT_EQ(withheld, (std::vector<std::string>{"Accept-Encoding: gzip, br\r\n", "Expect: 100-Continue\r\n",
                                                  "accept-encoding: x\r\n"}));
    expect_one_reading({expecting + "hi", Framing::complete, expecting.size() + 2}, {512, 1000});
}

// Requests the library would read otherwise than the framing: each is refused, or read alike.
TEST(FrameRequest, RefusesWhatTheLibraryWouldReadOtherwise) {
    const std::string pad(1100, 'a');
    FramingCase cases[] = {
        // Bare LF: the library skips a line that ends in LF alone, so its head ended elsewhere.
        {kPost + "X: a\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"GET /x HTTP/1.1\nHost: h\n\n", Framing::malformed},
        {"GET /x HTTP/1.1\r\nHost: h\r\n\n", Framing::malformed},
        {"GET /x HTTP/1.1\r\nX: a\rContent-Length: 5\r\n\r\n", Framing::malformed},
        {"GET /x HTTP/1.1\r\nX: a\0b\r\n\r\n"s, Framing::malformed},
        // A coding other than plain chunked: the library read the chunks as the body itself.
        {kPost + "Transfer-Encoding: ,chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding: identity\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding: chunk%65d\r\n\r\n0\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", Framing::malformed},
        {kPost + "Transfer-Encoding:  Chunked \r\n\r\n0\r\n\r\n", Framing::complete, kPost.size() + 37},
        // A chunk line ended by LF alone: the two took different bytes as the chunk's data.
        {kChunked + "5;\nAB\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + "5\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + "0x5\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + " 5\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + "5 \r\nhello\r\n0\r\n\r\n", Framing::malformed},
        // Long chunk lines and trailers: refused whole or cut alike (the library reads no trailers).
        {kChunked + "5;" + pad + "\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + "5;" + std::string(1020, 'a') + "\r\nhello\r\n0\r\n\r\n", Framing::complete,
         kChunked.size() + 1024 + 12},
        {kChunked + "5;" + std::string(1021, 'a') + "\r\nhello\r\n0\r\n\r\n", Framing::malformed},
        {kChunked + "5\r\nhello\r\n0\r\nX: v\r\n\r\n", Framing::malformed},
        {kChunked + "5\r\nhello\r\n0\r\nX: " + pad + pad + "\r\n\r\n", Framing::malformed},
        // Two Hosts: the library answers to the first, whoever checks may look at the other.
        {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:8001\r\nHost: evil.example\r\n\r\n", Framing::malformed},
        {"GET /health HTTP/1.1\r\nHost:\r\nhost: 127.0.0.1:8001\r\n\r\n", Framing::malformed},
        // Fields the library reads otherwise, or that it fills in itself.
        {kPost + "X: a\r\n folded\r\n\r\n", Framing::malformed},
        {kPost + "Content-Length : 5\r\n\r\nhello", Framing::malformed},
        {kPost + ": v\r\n\r\n", Framing::malformed},
        {kPost + "no colon\r\n\r\n", Framing::malformed},
        {kPost + "REMOTE_ADDR: 10.0.0.1\r\n\r\n", Framing::malformed},
        {kPost + "Content-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx", Framing::malformed},
        {kPost + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1\r\n\r\nx", Framing::malformed},
        {kPost + "Content-Type: application%2Fjson\r\n\r\n", Framing::malformed},
        {kPost + "Expect: 100-continu%65\r\nContent-Length: 1\r\n\r\nx", Framing::malformed},
        // Bodies the library would leave unread, and request lines it would split otherwise.
        {"GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", Framing::malformed},
        {"OPTIONS /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Framing::malformed},
        {"DELETE /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Framing::malformed},
        {"GET  /x HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"GET /x\tHTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"GET /x#top HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"GET /x?a?b?c HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"PRI /x HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"get /x HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        {"GET /x HTTP/2.0\r\nHost: h\r\n\r\n", Framing::malformed},
        {"\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", Framing::malformed},
        // The library's own line limits.
        {"GET /" + std::string(8200, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", Framing::target_too_long},
        {"GET /x HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n", Framing::head_too_large},
    };
    for (const auto& c : cases) expect_one_reading(c, {});
}
