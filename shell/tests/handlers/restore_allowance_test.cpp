// The restore folder and everything below it become reachable for the file-system plug-in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell.h"
#include "support.h"
#include "webshell/fs_scope.h"

namespace quillorant {
namespace {

namespace fs = std::filesystem;
using test::ready_shell_app;

class RestoreAllowance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ql-restore-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Restore" / "existing");
    fs::create_directories(root_ / "Restore2");
    fs::create_directories(root_ / "Photos [2020]");
    fs::create_directories(root_ / "Photos 2");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  bool allowed(webshell::testing::TestApp& app, const std::string& path) {
    return webshell::get_file_system_scope(app.app())->is_allowed(fs::path(path));
  }
  fs::path root_;
};

TEST_F(RestoreAllowance, OpensTheFolderAtEveryDepthAndNothingBeside) {
  auto app = ready_shell_app();
  ASSERT_FALSE(allowed(app, at("Restore/a.jpg")));
  ASSERT_TRUE(allow_restore_base(app.app(), at("Restore")));
  EXPECT_TRUE(allowed(app, at("Restore")));
  EXPECT_TRUE(allowed(app, at("Restore/existing")));
  EXPECT_TRUE(allowed(app, at("Restore/a/b/c/photo.jpg")));
  EXPECT_FALSE(allowed(app, at("Restore2/photo.jpg")));
  EXPECT_FALSE(allowed(app, at("other.jpg")));
  // Again: both calls succeed.
  EXPECT_TRUE(allow_restore_base(app.app(), at("Restore")));
}

TEST_F(RestoreAllowance, AcceptsAFolderThatDoesNotExistYetAndTrailingSeparators) {
  auto app = ready_shell_app();
  ASSERT_TRUE(allow_restore_base(app.app(), at("later/") ));
  EXPECT_TRUE(allowed(app, at("later/x/y.txt")));
  ASSERT_TRUE(allow_restore_base(app.app(), at("Restore2") + "//"));
  EXPECT_TRUE(allowed(app, at("Restore2/z")));
}

TEST_F(RestoreAllowance, TakesPatternCharactersLiterally) {
  auto app = ready_shell_app();
  ASSERT_TRUE(allow_restore_base(app.app(), at("Photos [2020]")));
  EXPECT_TRUE(allowed(app, at("Photos [2020]/a.jpg")));
  EXPECT_FALSE(allowed(app, at("Photos 2/a.jpg")));
}

TEST_F(RestoreAllowance, TakesWindowsFolderTexts) {
  auto app = ready_shell_app();
  ASSERT_TRUE(allow_restore_base(app.app(), "D:\\Restore"));
  EXPECT_TRUE(allowed(app, "D:\\Restore\\a\\b\\c\\photo.jpg"));
  EXPECT_TRUE(allowed(app, "D:/Restore/x"));
  EXPECT_FALSE(allowed(app, "D:\\Restore2\\photo.jpg"));
  ASSERT_TRUE(allow_restore_base(app.app(), "\\\\?\\E:\\Target\\"));
  EXPECT_TRUE(allowed(app, "E:\\Target\\deep\\file.txt"));
}

// Neither an empty text nor a relative one is a restore destination: both would open the working
// folder.
TEST_F(RestoreAllowance, RefusesEmptyAndRelativeFolders) {
  auto app = ready_shell_app();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "fs_scope allow failed: the folder is empty"},
      {"Restore", "fs_scope allow failed: the folder is not an absolute path: Restore"},
      {"./Restore", "fs_scope allow failed: the folder is not an absolute path: ./Restore"},
      {"..\\up", "fs_scope allow failed: the folder is not an absolute path: ..\\up"},
      {"C:relative", "fs_scope allow failed: the folder is not an absolute path: C:relative"},
  };
  for (const auto& [dir, text] : cases) {
    const auto status = allow_restore_base(app.app(), dir);
    ASSERT_FALSE(status) << dir;
    EXPECT_EQ(status.error().message, text);
  }
  const fs::path here = fs::current_path();
  EXPECT_FALSE(allowed(app, (here / "Restore" / "x").string()));
  EXPECT_FALSE(allowed(app, (here / "x").string()));
}

TEST_F(RestoreAllowance, TheCommandOpensTheFolderForThePlugin) {
  auto app = ready_shell_app();
  const auto reply = app.invoke("main", "allow_restore_base", {{"dir", at("Restore")}});
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok);
  const auto stat = app.invoke("main", "plugin:fs|stat", {{"path", at("Restore/existing")}});
  ASSERT_TRUE(stat.has_value());
  EXPECT_TRUE(stat->ok) << stat->value.dump();
  const auto outside = app.invoke("main", "plugin:fs|stat", {{"path", at("Restore2")}});
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->ok);
}

// Opening a restore folder first settles the staging record: an entry of an ended program goes,
// and a file it cannot vouch for stays, whatever its name.
TEST_F(RestoreAllowance, TheCommandSettlesTheStagingRecordFirst) {
  auto app = ready_shell_app();
  const fs::path record = root_ / "record";
  fs::create_directories(record);
  webshell::set_staging_record_folder(app.app(), record);
  const std::string name = ".photo.jpg.fedcba9876543210.part";
  std::ofstream(root_ / "Restore" / name) << "the user's";
  // What a program that ended before it knew the file's identity left.
  std::ofstream(record / "staging-0123456789abcdef.entry")
      << webshell::Json({{"folder", at("Restore")}, {"name", name}}).dump();
  const auto reply = app.invoke("main", "allow_restore_base", {{"dir", at("Restore")}});
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok);
  EXPECT_TRUE(fs::is_empty(record));
  EXPECT_TRUE(fs::exists(root_ / "Restore" / name));
}

// A page of another origin loaded into one of the windows cannot open a folder of its choosing.
TEST_F(RestoreAllowance, APageOfAnotherOriginIsRefused) {
  auto app = ready_shell_app();
  const auto reply = app.invoke_as(webshell::testing::foreign_caller("main", "https://attacker.example/"),
                                   "allow_restore_base", {{"dir", at("Restore")}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Command allow_restore_base not allowed by ACL");
  EXPECT_FALSE(allowed(app, at("Restore/a.jpg")));
}

}  // namespace
}  // namespace quillorant
