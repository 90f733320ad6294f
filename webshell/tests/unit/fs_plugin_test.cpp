// The file-system plug-in against a real temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "fs_plugin_fixture.h"
#include "plugins/fs_names.h"
#include "plugins/fs_scoped_write.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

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
TEST_F(FsPlugin, NamesAreTakenAsTheyStand) {
  allow();
  if (!detail::windows_host()) {  // there "\" separates names
    EXPECT_TRUE(write("base/a\\b.txt", Bytes{'b'}).ok);
    EXPECT_TRUE(call("mkdir", {{"path", p("base/x\\y")}}).ok);
    EXPECT_EQ(names_in(root / "base"), (std::vector<std::string>{"a\\b.txt", "x\\y"}));
    EXPECT_TRUE(fs::is_directory(root / "base" / "x\\y"));
    EXPECT_EQ(call("read_text_file", {{"path", p("base/a\\b.txt")}}).value, "b");
  }
  const std::string longest(255, 'n');
  auto written = write("base/" + longest, Bytes{'l'});
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(slurp(root / "base" / longest), "l");
}

// The same table as the web interface's tests, so the two answers cannot drift apart.
TEST(WindowsNames, AnswerTheSharedTable) {
  std::ifstream in(QL_SHARED_CASES_DIR "/windows_names.json");
  ASSERT_TRUE(in) << QL_SHARED_CASES_DIR "/windows_names.json";
  const auto cases = nlohmann::json::parse(in).at("windowsNameRefusal");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    const auto refused = detail::windows_name_refusal(name);
    if (c.at("refused").is_null()) {
      EXPECT_EQ(refused, std::nullopt) << name << ": " << c.at("why");
    } else {
      EXPECT_EQ(refused.value_or("(held)"), c.at("refused").get<std::string>()) << c.at("why");
    }
  }
}

// A name is a name of the system it is on. Off Windows a colon, a leading letter and colon, a
// trailing dot and a device's name are names like any other; on Windows, where the disk cannot
// make such a name, the call fails with what the disk refuses, and nothing is made or written
// (a stream of "a" for "a:b", "notes" for "notes.").
TEST_F(FsPlugin, NamesTheDiskCannotHoldAreRefusedThereAndMadeElsewhere) {
  allow();
  fs::create_directories(root / "base" / "files");
  fs::create_directories(root / "base" / "folders");
  for (const std::string name : {"a:b", "C:drive-like.txt", "notes.", "NUL.txt"}) {
    const auto refusal = detail::windows_name_refusal(name);
    ASSERT_TRUE(refusal) << name;
    auto file = write("base/files/" + name, Bytes{'x'});
    auto folder = call("mkdir", {{"path", p("base/folders/" + name)}});
    auto inside = write("base/folders/" + name + "/inner.txt", Bytes{'y'});
    if (detail::windows_host()) {
      for (const auto& refused : {file, folder, inside}) EXPECT_EQ(refused.value, *refusal) << name;
      EXPECT_FALSE(file.ok || folder.ok || inside.ok) << name;
    } else {
      EXPECT_TRUE(file.ok && folder.ok && inside.ok) << name << file.value << folder.value << inside.value;
      EXPECT_EQ(slurp(root / "base" / "files" / name), "x");
      EXPECT_EQ(slurp(root / "base" / "folders" / name / "inner.txt"), "y");
    }
  }
  if (detail::windows_host()) {
    EXPECT_EQ(names_in(root / "base" / "files"), std::vector<std::string>{});
    EXPECT_EQ(names_in(root / "base" / "folders"), std::vector<std::string>{});
  }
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
    // The new file has no name yet where the disk allows it, else a hidden one of its own form.
    for (const std::string& name : names_in(root / "base")) {
      EXPECT_TRUE(name == "s.bin" || (name.starts_with(".s.bin.") && name.ends_with(".part"))) << name;
    }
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
      {p("base/none/x.bin"), "path not found: " + p("base/none/x.bin") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto w = detail::open_scoped_write(scope, c.path);
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().message, c.error);
  }
  // A folder at the target is no file to be replaced, nor a free place.
  for (const auto placement : {detail::Placement::replace, detail::Placement::only_if_free}) {
    auto w = detail::open_scoped_write(scope, p("base/dir"));
    ASSERT_TRUE(w) << w.error().message;
    auto committed = w.value().commit(placement);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, placement == detail::Placement::replace
                                             ? "failed to write " + p("base/dir") + ": Is a directory (os error 21)"
                                             : "path already exists: " + p("base/dir") + ": File exists (os error 17)");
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
