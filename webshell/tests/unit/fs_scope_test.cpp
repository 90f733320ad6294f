// Which paths the file-system scope lets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/host.h"
#include "webshell/app.h"
#include "webshell/fs_scope.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

struct ScopeCase {
  const char* allowed;
  const char* path;
  bool accepted;
};

class WindowsForms : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(WindowsForms, AllowDirectoryRecursive) {
  const ScopeCase& c = GetParam();
  FsScope scope;
  ASSERT_TRUE(allow_directory_recursive(scope, c.allowed));
  EXPECT_EQ(scope.is_allowed(c.path), c.accepted) << c.allowed << " / " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsForms,
    ::testing::Values(
        ScopeCase{"D:\\Restore", "D:\\Restore", true},
        ScopeCase{"D:\\Restore", "D:\\Restore\\a\\b\\c\\photo.jpg", true},
        ScopeCase{"D:\\Restore", "D:/Restore/a/b.jpg", true},
        ScopeCase{"D:/Restore/", "D:\\Restore\\x.jpg", true},
        ScopeCase{"D:\\Restore\\", "D:\\Restore\\x.jpg", true},
        ScopeCase{"D:\\\\Restore\\.\\", "D:\\Restore\\.\\x\\\\y.jpg", true},
        ScopeCase{"D:\\Restore", "d:\\Restore\\x.jpg", true},  // drive letters in any case
        ScopeCase{"D:\\Restore", "D:\\Restore2\\photo.jpg", false},
        ScopeCase{"D:\\Restore", "D:\\Restor", false},
        ScopeCase{"D:\\Restore", "D:\\", false},
        ScopeCase{"D:\\Restore", "C:\\Restore\\a.jpg", false},
        ScopeCase{"D:\\Restore", "D:\\Restore\\..\\outside.jpg", false},
        ScopeCase{"D:\\Restore", "D:\\Restore\\a\\..\\..\\Restore2\\x", false},
        ScopeCase{"D:\\Restore", "D:\\Restore\\a\\..\\b.jpg", true},
        ScopeCase{"D:\\Restore\\sub\\..", "D:\\Restore\\x", true},
        ScopeCase{"D:\\Photos [2020]", "D:\\Photos [2020]\\a.jpg", true},
        ScopeCase{"D:\\Photos [2020]", "D:\\Photos 2\\a.jpg", false},
        ScopeCase{"D:\\Photos [2020]", "D:\\Photos [2021]\\a.jpg", false},
        ScopeCase{"D:\\Photos *", "D:\\Photos x\\a.jpg", false},
        ScopeCase{"D:\\Photos ?", "D:\\Photos ?\\a.jpg", true},
        ScopeCase{"\\\\?\\D:\\Restore", "D:\\Restore\\a.jpg", true},
        ScopeCase{"D:\\Restore", "\\\\?\\D:\\Restore\\a.jpg", true},
        ScopeCase{"D:\\", "D:\\anything\\at\\all.txt", true},
        ScopeCase{"D:\\", "E:\\x", false},
        ScopeCase{"\\\\nas\\share\\Backup", "\\\\nas\\share\\Backup\\x", true},
        ScopeCase{"\\\\nas\\share\\Backup", "\\\\nas\\share\\Other\\x", false},
        ScopeCase{"\\\\?\\UNC\\nas\\share", "\\\\nas\\share\\x", true},
        // A device path is a root of its own: it is neither a drive nor below the working folder.
        ScopeCase{"\\\\?\\Volume{1}\\Restore", "\\\\?\\Volume{1}\\Restore\\x", true},
        ScopeCase{"\\\\?\\Volume{1}\\Restore", "\\\\.\\Volume{1}\\Restore\\x", false},
        ScopeCase{"\\\\?\\Volume{1}\\Restore", "\\\\?\\Volume{1}\\x", false},
        ScopeCase{"\\\\?\\Volume{1}\\Restore", "\\\\?\\Volume{1}\\Restore\\..\\..\\x", false},
        ScopeCase{"\\\\?\\D:\\Restore", "\\\\?\\Restore\\x", false}));

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("webshell-scope-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "base" / "a");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "x";
    std::ofstream(root_ / "base" / "a" / "photo.jpg") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
};

TEST_F(TempFolder, PosixFormsOfTheSameRules) {
  FsScope scope;
  EXPECT_FALSE(scope.is_allowed(p("base/a/photo.jpg")));  // nothing before an allowance
  ASSERT_TRUE(scope.allow_directory_recursive(p("base") + "/"));
  const ScopeCase cases[] = {
      {"", "base", true},
      {"", "base/a/photo.jpg", true},
      {"", "base/a/new/deeper/new.jpg", true},
      {"", "base//a/./photo.jpg", true},
      // One name beside the folder, but on Windows "\" separates names.
      {"", "base\\a\\photo.jpg", detail::windows_host()},
      {"", "base2/x", false},
      {"", "base/../outside/secret.txt", false},
      {"", "base/a/../../outside", false},
      {"", "outside/secret.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.is_allowed(p(c.path)), c.accepted) << c.path;
  // Allowing again changes nothing; the operation reaches the checked path.
  ASSERT_TRUE(scope.allow_directory_recursive(p("base")));
  auto place = scope.reach(p("base/x/../a/photo.jpg"));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->root, fs::canonical(root_ / "base"));
  EXPECT_EQ(place->below, (std::vector<std::string>{"a", "photo.jpg"}));
}

TEST_F(TempFolder, ABackslashIsPartOfAPosixName) {
  if (detail::windows_host()) GTEST_SKIP() << "on Windows \"\\\" separates names";
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory(p("base")));  // direct contents only: a second level shows
  EXPECT_TRUE(scope.is_allowed(p("base/a\\b.txt")));
  EXPECT_FALSE(scope.is_allowed(p("base/a/b.txt")));
  auto place = scope.reach(p("base/a\\b.txt"));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->below, std::vector<std::string>{"a\\b.txt"});
  // A Windows text names nothing here: it is matched as text and reaches nothing.
  ASSERT_TRUE(scope.allow_directory_recursive("D:\\Restore"));
  EXPECT_TRUE(scope.is_allowed("D:\\Restore\\a\\b.jpg"));
  EXPECT_FALSE(scope.reach("D:\\Restore\\a\\b.jpg"));
}

// A text in Windows form never names a path of this machine, whatever follows its prefix: not the
// working folder for a device path, not the POSIX root for the root of the current drive.
TEST_F(TempFolder, WindowsFormsNameNothingOnPosix) {
  if (detail::windows_host()) GTEST_SKIP() << "on Windows these are paths of the machine";
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(fs::current_path()));
  ASSERT_TRUE(scope.allow_directory_recursive(p("base")));
  std::string backslashed = p("base/a/photo.jpg");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const std::string& text :
       {std::string("\\\\?\\x"), std::string("\\\\.\\x"), std::string("\\\\?\\..\\x"),
        std::string("\\\\?\\UNC\\x"), std::string("\\\\x"), "\\\\" + backslashed,
        "\\\\?\\" + backslashed, "\\/" + backslashed}) {
    EXPECT_FALSE(scope.is_allowed(text)) << text;
    EXPECT_FALSE(scope.reach(text)) << text;
  }
  EXPECT_TRUE(scope.is_allowed("x"));  // a relative name is below the working folder
}

// A NUL ends a name for the system, so the name checked would not be the name opened.
TEST_F(TempFolder, ANulInAPathIsRefused) {
  using namespace std::string_literals;
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(p("base")));
  for (const std::string& text : {p("base/..") + "\0x/outside/secret.txt"s, p("base/a/photo.jpg") + "\0"s,
                                  p("base") + "/\0"s}) {
    EXPECT_FALSE(scope.is_allowed(text));
    EXPECT_FALSE(scope.reach(text));
  }
  EXPECT_FALSE(scope.allow_directory_recursive(p("base") + "\0/x"s));
}

// Operations start from the allowed folder as resolved when it was allowed, whatever way the
// page's text took to it.
TEST_F(TempFolder, ReachStartsFromTheResolvedFolder) {
  std::error_code ec;
  fs::create_directory_symlink(root_ / "base", root_ / "alias", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const fs::path base = fs::canonical(root_ / "base");
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(p("alias")));
  ASSERT_TRUE(scope.allow_file(p("outside/secret.txt")));
  struct Case {
    const char* path;
    fs::path root;
    std::vector<std::string> below;
  };
  const Case cases[] = {
      {"alias/a/photo.jpg", base, {"a", "photo.jpg"}},
      {"base/a/new.jpg", base, {"a", "new.jpg"}},
      {"alias", base, {}},
      {"outside/secret.txt", fs::canonical(root_ / "outside" / "secret.txt"), {}},
  };
  for (const Case& c : cases) {
    auto place = scope.reach(p(c.path));
    ASSERT_TRUE(place) << c.path;
    EXPECT_EQ(place->root, c.root) << c.path;
    EXPECT_EQ(place->below, c.below) << c.path;
  }
  // A link from outside to inside: the folder is taken as resolved, the last name as given.
  fs::create_directory_symlink(root_ / "base" / "a", root_ / "door");
  auto through = scope.reach(p("door/photo.jpg"));
  ASSERT_TRUE(through);
  EXPECT_EQ(through->root, base);
  EXPECT_EQ(through->below, (std::vector<std::string>{"a", "photo.jpg"}));
  EXPECT_FALSE(scope.reach(p("outside/other.txt")));
}

TEST_F(TempFolder, LinksAreFollowedForExistingAndNewPaths) {
  std::error_code ec;
  fs::create_directory_symlink(root_ / "outside", root_ / "base" / "link", ec);
  // Windows makes links only with a privilege that a test run need not have.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(p("base")));
  EXPECT_FALSE(scope.is_allowed(p("base/link/secret.txt")));
  EXPECT_FALSE(scope.is_allowed(p("base/link/new.txt")));
  EXPECT_FALSE(scope.is_allowed(p("base/link")));
  EXPECT_TRUE(scope.is_allowed(p("base/a/photo.jpg")));
  // Too long for the system to look at whole: the link in its existing part is followed all the
  // same.
  std::string deep = "base/link";
  std::string deep_inside = "base/a";
  for (int i = 0; i < 3000; ++i) {
    deep += "/x";
    deep_inside += "/x";
  }
  EXPECT_FALSE(scope.is_allowed(p(deep)));
  EXPECT_FALSE(scope.reach(p(deep)));
  EXPECT_TRUE(scope.is_allowed(p(deep_inside)));

  // An allowed folder reached through a link: both forms work.
  fs::create_directory_symlink(root_ / "base", root_ / "alias");
  FsScope through_link;
  ASSERT_TRUE(through_link.allow_directory_recursive(p("alias")));
  EXPECT_TRUE(through_link.is_allowed(p("alias/a/photo.jpg")));
  EXPECT_TRUE(through_link.is_allowed(p("base/a/photo.jpg")));
  EXPECT_TRUE(through_link.is_allowed(p("alias/new/file.jpg")));
  EXPECT_FALSE(through_link.is_allowed(p("outside/secret.txt")));
}

TEST_F(TempFolder, AFolderThatDoesNotExistYet) {
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(p("base/later/restore")));
  EXPECT_TRUE(scope.is_allowed(p("base/later/restore/x/y.jpg")));
  fs::create_directories(root_ / "base" / "later" / "restore" / "x");
  std::ofstream(root_ / "base" / "later" / "restore" / "x" / "y.jpg") << "y";
  EXPECT_TRUE(scope.is_allowed(p("base/later/restore/x/y.jpg")));
  EXPECT_FALSE(scope.is_allowed(p("base/later/other")));
}

TEST_F(TempFolder, DirectContentsOnlyFilesAndDenials) {
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory(p("base")));
  EXPECT_TRUE(scope.is_allowed(p("base")));
  EXPECT_TRUE(scope.is_allowed(p("base/a")));
  EXPECT_FALSE(scope.is_allowed(p("base/a/photo.jpg")));
  ASSERT_TRUE(scope.allow_file(p("outside/secret.txt")));
  EXPECT_TRUE(scope.is_allowed(p("outside/secret.txt")));
  EXPECT_FALSE(scope.is_allowed(p("outside/other.txt")));
  ASSERT_TRUE(scope.allow_directory_recursive(p("")));
  ASSERT_TRUE(scope.deny(p("outside"), true));
  EXPECT_FALSE(scope.is_allowed(p("outside/secret.txt")));
  EXPECT_TRUE(scope.is_allowed(p("base/a/photo.jpg")));
  EXPECT_FALSE(scope.allow_directory_recursive(""));
}

}  // namespace
}  // namespace webshell
