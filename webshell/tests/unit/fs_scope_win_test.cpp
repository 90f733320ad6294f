// The file-system scope and plug-in on Windows: drive letters, UNC and verbatim forms, mixed
// separators, letter case, and names outside the ANSI code page, against a real folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "core/path_text.h"
#include "webshell/fs_scope.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using detail::path_of;
using detail::utf8_of;

struct Case {
  const char* path;  // below the folder, "{root}" replaced by the folder's own path
  bool accepted;
};

class WindowsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"webshell-win-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / L"Résumé 日本" / L"Fotos");
    fs::create_directories(root_ / L"Other");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The folder's own path in UTF-8 with "/" as given, or with "\".
  std::string text(const std::string& rest) const {
    std::string base = utf8_of(root_);
    std::string joined = base + rest;
    return joined;
  }
  fs::path root_;
};

TEST_F(WindowsFolder, EveryFormOfAPathInsideIsInsideAndNoFormOfOneOutsideIs) {
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(path_of(text("\\Résumé 日本"))));
  std::string base = text("");
  std::string forward = base;
  for (char& c : forward)
    if (c == '\\') c = '/';
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> cases[] = {
      {base + "\\Résumé 日本\\Fotos\\a.jpg", true},
      {forward + "/Résumé 日本/Fotos/a.jpg", true},                    // forward slashes
      {base + "\\Résumé 日本/Fotos\\new/b.jpg", true},                 // mixed
      {upper + "\\RÉSUMÉ 日本\\FOTOS\\A.JPG", true},                    // letter case, non-ASCII too
      {"\\\\?\\" + base + "\\Résumé 日本\\Fotos\\a.jpg", true},         // verbatim
      {base + "\\Résumé 日本\\Fotos\\..\\..\\Other\\x.txt", false},     // ".." out of it
      {base + "\\Résumé 日本2\\x.txt", false},                          // a sibling with a longer name
      {base + "\\Resume 日本\\x.txt", false},                           // not the same letters
      {base + "\\Other\\x.txt", false},
      {"\\\\?\\" + base + "\\Other\\x.txt", false},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(scope.is_allowed(path_of(path)), accepted) << path;
}

TEST_F(WindowsFolder, UncSharesAndDrivesMatchWithoutRegardToCase) {
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(path_of("\\\\nas\\Share\\Backup")));
  ASSERT_TRUE(scope.allow_directory_recursive(path_of("d:\\Restore")));
  const std::pair<const char*, bool> cases[] = {
      {"\\\\NAS\\share\\backup\\x.jpg", true},
      {"//nas/Share/Backup/a/b.jpg", true},
      {"\\\\?\\UNC\\nas\\Share\\Backup\\x.jpg", true},
      {"\\\\nas\\Share\\Other\\x.jpg", false},
      {"\\\\nas2\\Share\\Backup\\x.jpg", false},
      {"D:\\RESTORE\\x.jpg", true},
      {"\\\\?\\D:\\Restore\\x.jpg", true},
      {"D:\\Restore\\..\\x.jpg", false},
      {"E:\\Restore\\x.jpg", false},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(scope.is_allowed(path_of(path)), accepted) << path;
}

TEST_F(WindowsFolder, TheOperatedPathKeepsTheNamesAsGiven) {
  FsScope scope;
  ASSERT_TRUE(scope.allow_directory_recursive(path_of(text("\\Résumé 日本"))));
  auto place = scope.reach(path_of(text("\\Résumé 日本\\FOTOS\\Neu Ö.txt")));
  ASSERT_TRUE(place);
  EXPECT_TRUE(fs::equivalent(place->root, root_ / L"Résumé 日本"));
  EXPECT_EQ(place->below, (std::vector<std::string>{"FOTOS", "Neu Ö.txt"}));
}

AccessTable fs_table() {
  AccessTable table;
  for (const char* name : {"write_text_file", "read_dir", "mkdir"}) {
    CommandGrant grant;
    grant.windows = {"main"};
    table.allowed["plugin:fs|" + std::string(name)].push_back(grant);
  }
  return table;
}

// The plug-in takes and gives UTF-8: a name that no ANSI code page holds reaches the disk and
// comes back unchanged.
TEST_F(WindowsFolder, ThePlugInWritesAndListsNamesOutsideTheCodePage) {
  AppBuilder builder = new_app_builder();
  builder.register_plugin(make_fs_plugin());
  auto app = test::make_test_app(std::move(builder), test::test_manifest(fs_table()));
  ASSERT_FALSE(app.ready());
  ASSERT_TRUE(allow_directory_recursive(*get_file_system_scope(app.app()), root_ / L"Résumé 日本"));

  const std::string folder = text("\\Résumé 日本\\Fotos\\Ωmega 😀");
  auto made = app.invoke("main", "plugin:fs|mkdir", {{"path", folder}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(made && made->ok) << (made ? made->value.dump() : "no reply");
  auto written = app.invoke("main", "plugin:fs|write_text_file",
                            {{"path", folder + "\\Grüße.txt"}, {"data", "hallo"}});
  ASSERT_TRUE(written && written->ok) << (written ? written->value.dump() : "no reply");

  const fs::path on_disk = root_ / L"Résumé 日本" / L"Fotos" / L"Ωmega 😀" / L"Grüße.txt";
  ASSERT_TRUE(fs::exists(on_disk));
  std::ifstream in(on_disk, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "hallo");

  auto listed = app.invoke("main", "plugin:fs|read_dir", {{"path", folder}});
  ASSERT_TRUE(listed && listed->ok);
  ASSERT_EQ(listed->value.size(), 1u);
  EXPECT_EQ(listed->value[0]["name"], "Grüße.txt");
}

}  // namespace
}  // namespace webshell
