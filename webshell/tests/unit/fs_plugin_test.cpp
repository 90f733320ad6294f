// The file-system plug-in against a real temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "plugins/fs_scoped_write.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything under a folder: each entry's kind and, for a file, its content; links as their
// targets. Two equal snapshots mean nothing there was made, changed or removed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      seen[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      seen[name] = "folder";
    } else {
      seen[name] = "file " + slurp(entry.path()) + " " +
                   std::to_string(static_cast<int>(entry.status().permissions()));
    }
  }
  return seen;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const kCommands[] = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
    "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "seek", "stat", "truncate", "unwatch",
    "watch", "write", "write_file", "write_text_file"};

AccessTable fs_table() {
  AccessTable table;
  for (const char* name : kCommands) {
    CommandGrant grant;
    grant.windows = {"main"};
    table.allowed["plugin:fs|" + std::string(name)].push_back(grant);
  }
  return table;
}

struct FsPlugin : ::testing::Test {
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("webshell-fs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "base");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "keep.txt") << "keep";
    AppBuilder builder = new_app_builder();
    builder.register_plugin(make_fs_plugin());
    app.emplace(test::make_test_app(std::move(builder), test::test_manifest(fs_table())));
    ASSERT_FALSE(app->ready());
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(root);
  }
  void allow() { ASSERT_TRUE(allow_directory_recursive(*get_file_system_scope(app->app()), root / "base")); }
  testing::PageReply call(const std::string& name, Json payload) {
    auto reply = app->invoke("main", "plugin:fs|" + name, std::move(payload));
    EXPECT_TRUE(reply) << name;
    return reply.value_or(testing::PageReply{false, "no reply"});
  }
  testing::PageReply write(const std::string& rel, Bytes bytes) {
    auto reply = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p(rel)}}, std::move(bytes));
    EXPECT_TRUE(reply) << rel;
    return reply.value_or(testing::PageReply{false, "no reply"});
  }
  std::string p(const std::string& rel) const { return (root / rel).string(); }

  fs::path root;
  std::optional<testing::TestApp> app;
};

TEST_F(FsPlugin, EveryPathIsRefusedBeforeAnyAllowance) {
  for (const char* name : {"stat", "exists", "read_dir", "mkdir", "read_text_file", "remove"}) {
    auto reply = call(name, {{"path", p("base")}});
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, "forbidden path: " + p("base")) << name;
  }
  auto write = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/x.bin")}}, Bytes{1});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->value, "forbidden path: " + p("base/x.bin"));
  EXPECT_FALSE(fs::exists(root / "base" / "x.bin"));
}

TEST_F(FsPlugin, CommandsDoTheirWorkInsideTheScope) {
  allow();
  auto made = call("mkdir", {{"path", p("base/a")}});
  EXPECT_TRUE(made.ok) << made.value;
  auto again = call("mkdir", {{"path", p("base/a")}});
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.value.get<std::string>().find("exist"), std::string::npos) << again.value;
  EXPECT_TRUE(call("mkdir", {{"path", p("base/x/y/z")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(root / "base" / "x" / "y" / "z"));

  const Bytes bytes{0, 1, 2, 255, 10, 13};
  auto write = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/a/f.bin")}}, bytes);
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->ok) << write->value;
  EXPECT_EQ(slurp(root / "base" / "a" / "f.bin"), std::string(bytes.begin(), bytes.end()));
  // Writing again replaces the whole content.
  ASSERT_TRUE(app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/a/f.bin")}}, Bytes{7})->ok);
  EXPECT_EQ(slurp(root / "base" / "a" / "f.bin"), "\x07");
  // The new content took the file's place whole: nothing of the write is left beside it.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "base" / "a")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"f.bin"});
  EXPECT_EQ(call("read_file", {{"path", p("base/a/f.bin")}}).value, "Bw==");

  auto info = call("stat", {{"path", p("base/a/f.bin")}});
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.value["isFile"], true);
  EXPECT_EQ(info.value["isDirectory"], false);
  EXPECT_EQ(info.value["size"], 1);
  EXPECT_TRUE(info.value["mtime"].is_number());
  EXPECT_EQ(call("stat", {{"path", p("base/a")}}).value["isDirectory"], true);
  auto missing = call("stat", {{"path", p("base/none.jpg")}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string());
  EXPECT_NE(missing.value.get<std::string>().find("not found"), std::string::npos) << missing.value;

  EXPECT_EQ(call("exists", {{"path", p("base/a/f.bin")}}).value, true);
  EXPECT_EQ(call("exists", {{"path", p("base/none")}}).value, false);

  ASSERT_TRUE(call("write_text_file", {{"path", p("base/t.txt")}, {"data", "héllo"}}).ok);
  EXPECT_EQ(call("read_text_file", {{"path", p("base/t.txt")}}).value, "héllo");
  ASSERT_TRUE(call("copy_file", {{"fromPath", p("base/t.txt")}, {"toPath", p("base/c.txt")}}).ok);
  ASSERT_TRUE(call("rename", {{"oldPath", p("base/c.txt")}, {"newPath", p("base/d.txt")}}).ok);
  EXPECT_EQ(slurp(root / "base" / "d.txt"), "héllo");
  ASSERT_TRUE(call("truncate", {{"path", p("base/d.txt")}, {"len", 2}}).ok);
  EXPECT_EQ(slurp(root / "base" / "d.txt"), "h\xc3");

  auto listing = call("read_dir", {{"path", p("base")}});
  ASSERT_TRUE(listing.ok);
  std::vector<std::string> names;
  for (const auto& e : listing.value) names.push_back(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d.txt", "t.txt", "x"}));
  EXPECT_EQ(listing.value[0]["isDirectory"], true);

  EXPECT_FALSE(call("remove", {{"path", p("base/x")}}).ok);  // not empty
  EXPECT_TRUE(call("remove", {{"path", p("base/x")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(root / "base" / "x"));
  EXPECT_FALSE(call("remove", {{"path", p("base/x")}}).ok);
}

TEST_F(FsPlugin, BothPathsOfTwoPathCommandsAreChecked) {
  allow();
  std::ofstream(root / "base" / "in.txt") << "in";
  auto out = call("copy_file", {{"fromPath", p("base/in.txt")}, {"toPath", p("outside/out.txt")}});
  EXPECT_EQ(out.value, "forbidden path: " + p("outside/out.txt"));
  auto in = call("rename", {{"oldPath", p("outside/keep.txt")}, {"newPath", p("base/keep.txt")}});
  EXPECT_EQ(in.value, "forbidden path: " + p("outside/keep.txt"));
  auto up = call("read_text_file", {{"path", p("base/../outside/keep.txt")}});
  EXPECT_EQ(up.value, "forbidden path: " + p("base/../outside/keep.txt"));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
  EXPECT_FALSE(fs::exists(root / "outside" / "out.txt"));
}

TEST_F(FsPlugin, BadArgumentsAnswerClearlyAndChangeNothing) {
  allow();
  struct Case {
    const char* name;
    Json payload;
    const char* error;
  };
  const Case cases[] = {
      {"mkdir", Json::object(),
       "invalid args `path` for command `plugin:fs|mkdir`: command plugin:fs|mkdir missing required key path"},
      {"mkdir", {{"path", 3}},
       "invalid args `path` for command `plugin:fs|mkdir`: invalid type: integer `3`, expected a string"},
      {"mkdir", {{"path", p("base/m")}, {"options", {{"recursive", "yes"}}}},
       "invalid args `options` for command `plugin:fs|mkdir`: invalid type: string \"yes\", expected a boolean (in `recursive`)"},
      {"write_text_file", {{"path", p("base/w.txt")}},
       "invalid args `data` for command `plugin:fs|write_text_file`: command plugin:fs|write_text_file missing required key data"},
      {"rename", {{"oldPath", p("base/a")}},
       "invalid args `newPath` for command `plugin:fs|rename`: command plugin:fs|rename missing required key newPath"},
      {"truncate", {{"path", p("base/t")}, {"len", -1}},
       "invalid args `len` for command `plugin:fs|truncate`: invalid value: integer `-1`, expected u64"},
      {"remove", {{"path", p("base")}, {"options", 1}},
       "invalid args `options` for command `plugin:fs|remove`: invalid type: integer `1`, expected a map"},
      {"write_file", {{"path", p("base/w.bin")}},
       "plugin:fs|write_file expects the file's bytes as a byte payload"},
      {"watch", {{"path", p("base")}}, "plugin:fs|watch is not supported by this window shell"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.value, c.error) << c.name;
  }
  auto no_path = app->invoke_bytes("main", "plugin:fs|write_file", Json::object(), Bytes{1});
  EXPECT_EQ(no_path->value,
            "invalid args `path` for command `plugin:fs|write_file`: command plugin:fs|write_file "
            "missing required key path");
  EXPECT_TRUE(fs::is_empty(root / "base"));
}

TEST_F(FsPlugin, AFailedWriteIsNeverReportedAsSuccess) {
  allow();
  fs::create_directories(root / "base" / "dir");
  auto onto_folder = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/dir")}}, Bytes{1});
  EXPECT_FALSE(onto_folder->ok);
  auto no_parent = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/no/x.bin")}}, Bytes{1});
  EXPECT_FALSE(no_parent->ok);
  EXPECT_TRUE(no_parent->value.is_string());
}

TEST_F(FsPlugin, TheScopeIsSharedWithEveryHandle) {
  auto first = get_file_system_scope(app->app());
  auto second = get_file_system_scope(app->app());
  EXPECT_EQ(first, second);
  ASSERT_TRUE(allow_directory_recursive(*first, root / "base"));
  EXPECT_TRUE(call("exists", {{"path", p("base")}}).ok);
}

// Links planted in the allowed folder that point out of it: every call through them or onto them
// is refused as a forbidden path, and nothing outside is made, read into, changed or removed.
TEST_F(FsPlugin, LinksToOutsideAreRefusedWhateverTheCall) {
  allow();
  std::ofstream(root / "base" / "in.txt") << "in";
  fs::create_symlink(root / "outside" / "new.txt", root / "base" / "dangling");
  fs::create_directory_symlink(root / "outside", root / "base" / "out");
  fs::create_symlink(root / "outside" / "keep.txt", root / "base" / "keep");
  const auto before = snapshot(root / "outside");
  struct Case {
    const char* name;
    Json payload;
    const char* refused;  // the path the refusal names
  };
  const Case cases[] = {
      {"write_text_file", {{"path", p("base/out/new.txt")}, {"data", "x"}}, "base/out/new.txt"},
      {"copy_file", {{"fromPath", p("base/keep")}, {"toPath", p("base/c.txt")}}, "base/keep"},
      {"read_text_file", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"read_file", {{"path", p("base/keep")}}, "base/keep"},
      {"stat", {{"path", p("base/keep")}}, "base/keep"},
      {"lstat", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"exists", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"read_dir", {{"path", p("base/out")}}, "base/out"},
      {"mkdir", {{"path", p("base/out/d")}}, "base/out/d"},
      {"mkdir", {{"path", p("base/out/x/y")}, {"options", {{"recursive", true}}}}, "base/out/x/y"},
      {"remove", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"rename", {{"oldPath", p("base/in.txt")}, {"newPath", p("base/out/moved.txt")}}, "base/out/moved.txt"},
      {"rename", {{"oldPath", p("base/out/keep.txt")}, {"newPath", p("base/moved.txt")}}, "base/out/keep.txt"},
      {"truncate", {{"path", p("base/keep")}}, "base/keep"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok) << c.name << " " << c.payload.dump();
    EXPECT_EQ(reply.value, "forbidden path: " + p(c.refused)) << c.name;
  }
  EXPECT_EQ(write("base/out/w.bin", Bytes{1}).value, "forbidden path: " + p("base/out/w.bin"));
  // A copy or a write onto the dangling link replaces the link, inside.
  ASSERT_TRUE(call("copy_file", {{"fromPath", p("base/in.txt")}, {"toPath", p("base/dangling")}}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "dangling"));
  EXPECT_EQ(slurp(root / "base" / "dangling"), "in");
  fs::remove(root / "base" / "dangling");
  fs::create_symlink(root / "outside" / "new.txt", root / "base" / "dangling");
  ASSERT_TRUE(write("base/dangling", Bytes{'w'}).ok);
  EXPECT_EQ(slurp(root / "base" / "dangling"), "w");
  EXPECT_EQ(snapshot(root / "outside"), before);
  EXPECT_EQ(slurp(root / "base" / "in.txt"), "in");
}

// Links that stay inside are not followed either: a path through one is refused, and a call on
// the link itself acts on the link (listed as one, replaced by a write, removed as itself).
TEST_F(FsPlugin, LinksInsideThePlaceAreActedOnNeverFollowed) {
  allow();
  fs::create_directories(root / "base" / "a");
  std::ofstream(root / "base" / "a" / "f.txt") << "real";
  fs::create_directory_symlink(root / "base" / "a", root / "base" / "alias");
  fs::create_symlink(root / "base" / "a" / "f.txt", root / "base" / "f.lnk");
  fs::create_symlink(root / "base" / "missing", root / "base" / "gone");

  EXPECT_EQ(call("read_text_file", {{"path", p("base/alias/f.txt")}}).value,
            "forbidden path: " + p("base/alias/f.txt"));
  EXPECT_EQ(call("stat", {{"path", p("base/f.lnk")}}).value, "forbidden path: " + p("base/f.lnk"));
  auto link = call("lstat", {{"path", p("base/f.lnk")}});
  ASSERT_TRUE(link.ok) << link.value;
  EXPECT_EQ(link.value["isSymlink"], true);
  EXPECT_EQ(link.value["isFile"], false);
  EXPECT_EQ(call("exists", {{"path", p("base/gone")}}).value, true);
  auto listing = call("read_dir", {{"path", p("base")}});
  ASSERT_TRUE(listing.ok);
  for (const auto& entry : listing.value) {
    const bool is_link = entry["name"] != "a";
    EXPECT_EQ(entry["isSymlink"], is_link) << entry.dump();
    EXPECT_EQ(entry["isDirectory"], !is_link) << entry.dump();
    EXPECT_EQ(entry["isFile"], false) << entry.dump();
  }

  EXPECT_TRUE(write("base/gone", Bytes{'n'}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "gone"));
  EXPECT_EQ(slurp(root / "base" / "gone"), "n");
  EXPECT_FALSE(fs::exists(root / "base" / "missing"));
  ASSERT_TRUE(call("copy_file", {{"fromPath", p("base/a/f.txt")}, {"toPath", p("base/f.lnk")}}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "f.lnk"));
  EXPECT_EQ(slurp(root / "base" / "f.lnk"), "real");
  ASSERT_TRUE(call("remove", {{"path", p("base/alias")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "base" / "alias")));
  EXPECT_EQ(slurp(root / "base" / "a" / "f.txt"), "real");
  // A folder removed with everything in it loses its links, never what they point to.
  fs::create_directories(root / "base" / "tree" / "deep");
  fs::create_directory_symlink(root / "outside", root / "base" / "tree" / "deep" / "out");
  const auto outside = snapshot(root / "outside");
  ASSERT_TRUE(call("remove", {{"path", p("base/tree")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(root / "base" / "tree"));
  EXPECT_EQ(snapshot(root / "outside"), outside);
}

// The temporary names of earlier versions could be foreseen; links planted under them are never
// opened, and the write still lands whole under its own name.
TEST_F(FsPlugin, PlantedTemporaryNamesAreNeverOpened) {
  allow();
  for (int n = 0; n < 64; ++n) {
    const std::string planted = ".f.bin." + std::to_string(::getpid()) + "." + std::to_string(n) + ".part";
    fs::create_symlink(root / "outside" / ("planted-" + std::to_string(n)), root / "base" / planted);
  }
  const auto before = snapshot(root / "outside");
  for (unsigned char n = 0; n < 3; ++n) EXPECT_TRUE(write("base/f.bin", Bytes{n, 'x'}).ok);
  EXPECT_EQ(slurp(root / "base" / "f.bin"), std::string("\x02x", 2));
  EXPECT_FALSE(fs::is_symlink(root / "base" / "f.bin"));
  EXPECT_EQ(snapshot(root / "outside"), before);
  EXPECT_EQ(names_in(root / "base").size(), 65u);  // the planted links and the file, nothing else
}

// A folder of the path swapped back and forth with a link to outside while calls run: each call
// meets the folder or the link, and never goes through the link. Counted on the outside folder.
// The calls are the plug-in's own steps (the scope's check, then the operation) without the
// command layer, so that enough of them run to meet the swaps in every state.
TEST_F(FsPlugin, ALinkSwappedInDuringCallsNeverLeadsOut) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  fs::create_directories(root / "base" / "sw");
  std::ofstream(root / "base" / "sw" / "keep.txt") << "inside";
  fs::create_directory_symlink(root / "outside", root / "base" / "swl");
  // Outside holds every name the calls use, with content the inside never has.
  for (const char* name : {"keep.txt", "w.txt", "c.txt", "r.txt", "only-outside.txt"}) {
    std::ofstream(root / "outside" / name) << "outside " << name;
  }
  fs::create_directories(root / "outside" / "d" / "x");
  const auto before = snapshot(root / "outside");

  const std::string sw = (root / "base" / "sw").string();
  const std::string swl = (root / "base" / "swl").string();
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, sw.c_str(), AT_FDCWD, swl.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  auto at = [&](const std::string& rel) { return scope.reach(p("base/sw/" + rel)); };
  int leaked = 0;
  int inside = 0;
  // At least 500 rounds, and more (within a bound) until enough reads met the folder itself: on
  // a busy single processor most calls meet the link.
  for (int round = 0; round < 500 || (inside < 20 && round < 20000); ++round) {
    if (auto place = at("keep.txt")) {
      if (auto read = detail::read_whole_file(*place)) (read.value() == "inside" ? inside : leaked) += 1;
      if (auto info = detail::file_info(*place); info && info.value().size != 6) ++leaked;
    }
    if (auto place = at("only-outside.txt"); place && detail::link_info(*place)) ++leaked;
    if (auto place = scope.reach(sw)) {
      if (auto listing = detail::list_folder(*place)) {
        for (const auto& entry : listing.value()) leaked += entry.name == "only-outside.txt";
      }
    }
    if (auto w = detail::open_scoped_write(scope, p("base/sw/w.txt"))) {
      (void)w.value().append("i", 1);
      (void)w.value().commit();
    }
    auto from = at("keep.txt");
    auto to = at("c.txt");
    if (from && to) (void)detail::copy_whole_file(*from, *to);
    auto renamed = at("r.txt");
    if (to && renamed) (void)detail::rename_entry(*to, *renamed);
    if (renamed) (void)detail::truncate_file(*renamed, 1);
    if (auto place = at("d/x")) (void)detail::make_folder(*place, true);
    if (auto place = at("d")) (void)detail::remove_entry(*place, true);
    if (auto place = at("w.txt")) (void)detail::remove_entry(*place, false);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(snapshot(root / "outside"), before);
}

// Names are taken as they stand: a "\" is part of one, and the longest name the system allows can
// be written (the temporary name beside it is cut to fit).
TEST_F(FsPlugin, NamesAreTakenAsTheyStand) {
  allow();
  EXPECT_TRUE(write("base/a\\b.txt", Bytes{'b'}).ok);
  EXPECT_TRUE(call("mkdir", {{"path", p("base/x\\y")}}).ok);
  EXPECT_EQ(names_in(root / "base"), (std::vector<std::string>{"a\\b.txt", "x\\y"}));
  EXPECT_TRUE(fs::is_directory(root / "base" / "x\\y"));
  EXPECT_EQ(call("read_text_file", {{"path", p("base/a\\b.txt")}}).value, "b");
  const std::string longest(255, 'n');
  auto written = write("base/" + longest, Bytes{'l'});
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(slurp(root / "base" / longest), "l");
}

// Folders are made from the allowed one down, never above it.
TEST_F(FsPlugin, RecursiveMkdirStopsAtTheAllowedFolder) {
  ASSERT_TRUE(allow_directory_recursive(*get_file_system_scope(app->app()), root / "base" / "later" / "restore"));
  auto above = call("mkdir", {{"path", p("base/later/restore/x")}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(above.ok);
  EXPECT_TRUE(above.value.get<std::string>().starts_with("path not found: ")) << above.value;
  EXPECT_FALSE(fs::exists(root / "base" / "later"));
  fs::create_directory(root / "base" / "later");
  EXPECT_TRUE(call("mkdir", {{"path", p("base/later/restore/x/y")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(root / "base" / "later" / "restore" / "x" / "y"));
}

// The write that streaming callers use: the target keeps its old content until the commit, and
// an aborted or dropped write leaves nothing behind.
TEST_F(FsPlugin, AScopedWriteTakesThePlaceOnlyOnCommit) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  std::ofstream(root / "base" / "s.bin") << "old";
  {
    auto w = detail::open_scoped_write(scope, p("base/s.bin"));
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w.value().append("ab", 2));
    ASSERT_TRUE(w.value().append("cd", 2));
    EXPECT_EQ(slurp(root / "base" / "s.bin"), "old");
    EXPECT_EQ(names_in(root / "base").size(), 2u);
    ASSERT_TRUE(w.value().commit());
  }
  EXPECT_EQ(slurp(root / "base" / "s.bin"), "abcd");
  {
    auto aborted = detail::open_scoped_write(scope, p("base/s.bin"));
    ASSERT_TRUE(aborted);
    ASSERT_TRUE(aborted.value().append("zz", 2));
    aborted.value().abort();
    auto dropped = detail::open_scoped_write(scope, p("base/new.bin"));
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped.value().append("zz", 2));
  }
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"s.bin"});
  EXPECT_EQ(slurp(root / "base" / "s.bin"), "abcd");

  fs::create_directory(root / "base" / "dir");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {p("outside/o.bin"), "forbidden path: " + p("outside/o.bin")},
      {p("base/dir"), "failed to write " + p("base/dir") + ": Is a directory (os error 21)"},
      {p("base/none/x.bin"), "path not found: " + p("base/none/x.bin") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto w = detail::open_scoped_write(scope, c.path);
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().message, c.error);
  }
  // A folder put at the target while the write is open: the commit fails and cleans up.
  auto late = detail::open_scoped_write(scope, p("base/late.bin"));
  ASSERT_TRUE(late);
  fs::create_directories(root / "base" / "late.bin" / "inner");
  auto committed = late.value().commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().message.starts_with("failed to write " + p("base/late.bin") + ": "))
      << committed.error().message;
  EXPECT_EQ(names_in(root / "base"), (std::vector<std::string>{"dir", "late.bin", "s.bin"}));
}

}  // namespace
}  // namespace webshell
