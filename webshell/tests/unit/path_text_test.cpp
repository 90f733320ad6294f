// Paths as text: the Windows-form rule shared with the pages, and normalisation that is stable.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "core/path_text.h"

namespace webshell {
namespace {

using detail::PathText;

std::string normalized(std::string_view text, bool windows) {
  PathText path = detail::split_path(text, windows);
  detail::normalize_parts(path);
  return detail::format_path(path);
}

// The same table as the web interface's tests, so the two answers cannot drift apart.
TEST(WindowsAbsolutePath, AnswersTheSharedTable) {
  std::ifstream in(QL_SHARED_CASES_DIR "/windows_paths.json");
  ASSERT_TRUE(in) << QL_SHARED_CASES_DIR "/windows_paths.json";
  const auto cases = nlohmann::json::parse(in).at("isWindowsAbsolutePath");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string text = c.at("path").get<std::string>();
    const bool absolute = c.at("absolute").get<bool>();
    EXPECT_EQ(is_windows_absolute_path(text), absolute) << text << ": " << c.at("why");
    // The splitter reads the text alike.
    EXPECT_EQ(detail::is_absolute_path(detail::split_path(text, true)), absolute) << text;
  }
}

// What off Windows reads as a Windows path, and what is a name there: the pages answer alike.
TEST(WindowsOnlyForm, AnswersTheSharedTable) {
  std::ifstream in(QL_SHARED_CASES_DIR "/windows_paths.json");
  ASSERT_TRUE(in);
  const auto cases = nlohmann::json::parse(in).at("windowsOnlyForm");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string text = c.at("path").get<std::string>();
    EXPECT_EQ(detail::windows_only_form(text), c.at("windowsOnly").get<bool>()) << text << ": " << c.at("why");
  }
}

struct NormalCase {
  const char* text;
  bool windows;
  const char* normal;
};

// Each normal form is also checked to be its own normal form, with the same root.
TEST(PathNormalisation, IsStableAndKeepsTheRoot) {
  const NormalCase cases[] = {
      {"//.", true, "\\\\.\\"},                      // a device root, not a server named "."
      {"\\\\?", true, "\\\\?\\"},
      {"\\\\?\\foo\\bar\\..\\baz", true, "\\\\?\\foo\\baz"},  // a device path keeps its prefix
      {"\\\\?\\UNC\\", true, "\\\\?\\UNC\\"},         // no server: a device path all the same
      {"\\\\?\\UNC\\nas\\share\\x", true, "\\\\nas\\share\\x"},
      {"\\\\?\\C:", true, "C:\\"},                    // a verbatim drive is its root
      {"\\\\?\\D:\\Restore\\..\\x", true, "D:\\x"},
      {"\\\\\\x\\y", true, "\\\\x\\y\\"},             // more separators begin the same network root
      {"\\\\\\?\\UNC\\srv\\x", true, "\\\\srv\\x\\"},  // and the same verbatim prefix
      {"\\\\?\\\\C:\\x", true, "C:\\x"},
      {"\\\\?\\UNC\\.\\share\\x\\..\\y", true, "\\\\?\\UNC\\.\\share\\y"},  // no plain form
      {"\\\\", true, "\\\\"},
      {"./C:", true, ".\\C:"},                         // a name "C:" stays a name
      {"a/../C:x/y", true, ".\\C:x\\y"},
      {"./C:", false, "C:"},                           // a name in POSIX form, a drive in none
      {"./C:\\x", false, "./C:\\x"},                  // a POSIX name that reads as a drive root
      {"./\\\\srv", false, "./\\\\srv"},              // a POSIX name that begins with "\\"
      {"./\\/x", false, "./\\/x"},                     // a POSIX name "\" before a separator
      {"C:..\\x", true, "C:..\\x"},                   // drive-relative: ".." stays
      {"\\x\\..\\..\\y", true, "\\y"},
      {"/a//./b/../c/", false, "/a/c"},
      {"a/../..", false, ".."},
      {".", true, "."},
  };
  for (const NormalCase& c : cases) {
    const std::string once = normalized(c.text, c.windows);
    EXPECT_EQ(once, c.normal) << c.text;
    EXPECT_EQ(normalized(once, c.windows), once) << c.text;
    EXPECT_EQ(detail::split_path(once, c.windows).root,
              detail::split_path(c.text, c.windows).root) << c.text;
  }
}

// Off Windows the text chooses its own form; a normal form must choose the same one again.
TEST(PathNormalisation, KeepsItsFormOnPosix) {
  if (detail::windows_host()) GTEST_SKIP() << "on Windows every text is in Windows form";
  for (const char* text : {"./C:", "./C:\\x", "./\\\\srv\\x", "./\\/x", "\\\\\\x", "\\/srv\\share", "//srv/share",
                           "\\\\?\\x", "D:", "a/../\\\\?\\C:\\x"}) {
    const bool windows = detail::reads_as_windows_path(text);
    const std::string once = normalized(text, windows);
    EXPECT_EQ(detail::reads_as_windows_path(once), windows) << text << " -> " << once;
    EXPECT_EQ(detail::split_path(once, windows).root, detail::split_path(text, windows).root) << text;
  }
}

}  // namespace
}  // namespace webshell
