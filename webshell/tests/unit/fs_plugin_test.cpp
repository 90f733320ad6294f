// The file-system plug-in against a real temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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

}  // namespace
}  // namespace webshell
