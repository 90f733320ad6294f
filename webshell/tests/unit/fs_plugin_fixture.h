// The fs plug-in's test fixture: an application with the plug-in and a real temporary folder with
// "base" (allowed by `allow()`) and "outside" in it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app_fixture.h"

namespace webshell::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything under a folder: each entry's kind and, for a file, its content; links as their
// targets. Two equal snapshots mean nothing there was made, changed or removed.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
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

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline const char* const kCommands[] = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
    "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "seek", "stat", "truncate", "unwatch",
    "watch", "write", "write_file", "write_text_file"};

inline AccessTable fs_table() {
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
    // The staging record beside the test's folder, not in the data folder of whoever runs it.
    record_folder = root.string() + "-record";
    fs::remove_all(record_folder);
    set_staging_record_folder(app->app(), record_folder);
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(root);
    fs::remove_all(record_folder);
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
  fs::path record_folder;
  std::optional<testing::TestApp> app;
};

}  // namespace webshell::test

// The test files of the plug-in live in namespace webshell and use the fixture by these names.
namespace webshell {
using test::FsPlugin;
using test::names_in;
using test::slurp;
using test::snapshot;
}  // namespace webshell
