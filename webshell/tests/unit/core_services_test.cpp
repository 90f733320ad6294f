// The core services that pages may call: application information, paths, window queries.
#include <gtest/gtest.h>

#include "core/host.h"

#include "app_fixture.h"

namespace webshell {
namespace {

struct CoreServices : ::testing::Test {
  void SetUp() override {
    std::vector<test::Grant> grants;
    for (const char* key :
         {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|shell_version",
          "plugin:app|bundle_type", "plugin:path|join", "plugin:path|dirname", "plugin:path|basename",
          "plugin:path|extname", "plugin:path|normalize", "plugin:path|is_absolute",
          "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:window|title",
          "plugin:window|inner_size", "plugin:window|is_visible", "plugin:window|is_minimized",
          "plugin:window|scale_factor", "plugin:window|get_all_windows",
          "plugin:window|current_monitor", "plugin:webview|get_all_webviews", "plugin:menu|new",
          "plugin:tray|new", "plugin:image|new", "plugin:resources|close"}) {
      grants.push_back({key, std::nullopt});
    }
    AccessTable table;
    for (const auto& g : grants) {
      CommandGrant entry;
      entry.windows = {"main"};
      table.allowed[g.key].push_back(entry);
    }
    app.emplace(test::make_test_app(new_app_builder(), test::test_manifest(table)));
    ASSERT_FALSE(app->ready());
  }
  Json value(const std::string& key, Json payload = Json::object()) {
    auto reply = app->invoke("main", key, std::move(payload));
    EXPECT_TRUE(reply && reply->ok) << key << ": " << (reply ? reply->value.dump() : "no reply");
    return reply ? reply->value : Json();
  }
  Json failure(const std::string& key, Json payload = Json::object()) {
    auto reply = app->invoke("main", key, std::move(payload));
    EXPECT_TRUE(reply && !reply->ok) << key;
    return reply ? reply->value : Json();
  }
  std::optional<testing::TestApp> app;
};

TEST_F(CoreServices, ApplicationInformation) {
  EXPECT_EQ(value("plugin:app|version"), "1.0.0");
  EXPECT_EQ(value("plugin:app|name"), "Quillorant");
  EXPECT_EQ(value("plugin:app|identifier"), "com.quillorant.test");
  EXPECT_EQ(value("plugin:app|shell_version"), std::string(shell_version()));
}

TEST_F(CoreServices, PathsInWindowsAndPosixForm) {
  struct Case {
    const char* command;
    Json payload;
    Json result;
    // A POSIX-form path is a POSIX path only on a POSIX machine: on Windows "/tmp" is a folder of
    // the current drive and the answers take Windows form.
    bool posix_machine_only = false;
  };
  constexpr bool kPosixRow = true;
  const Case cases[] = {
      {"join", {{"paths", {"D:\\Restore", "a/b.jpg"}}}, "D:\\Restore\\a\\b.jpg"},
      {"join", {{"paths", {"D:/Restore/", "Photos", "2020\\a.jpg"}}}, "D:\\Restore\\Photos\\2020\\a.jpg"},
      {"join", {{"paths", {"/tmp/restore", "a/b.jpg"}}}, "/tmp/restore/a/b.jpg", kPosixRow},
      {"join", {{"paths", {"/tmp/restore", "../x"}}}, "/tmp/x", kPosixRow},
      {"join", {{"paths", {"/a", "/b"}}}, "/b", kPosixRow},
      {"join", {{"paths", {"a", "", "b"}}}, "a/b", kPosixRow},
      {"join", {{"paths", {"/tmp/restore", "a\\b.jpg"}}}, "/tmp/restore/a\\b.jpg", kPosixRow},  // one name
      // Off Windows a colon, a leading letter and colon, and a "\" are characters of a name.
      {"join", {{"paths", {"/tmp/restore/F", "a:b"}}}, "/tmp/restore/F/a:b", kPosixRow},
      {"join", {{"paths", {"/tmp/restore", "C:drive-like_1.txt"}}}, "/tmp/restore/C:drive-like_1.txt", kPosixRow},
      {"join", {{"paths", {"/tmp/restore", "C:\\x.txt"}}}, "/tmp/restore/C:\\x.txt", kPosixRow},
      {"join", {{"paths", {"/tmp/restore", "\\\\srv\\x", "y"}}}, "/tmp/restore/\\\\srv\\x/y", kPosixRow},
      {"dirname", {{"path", "/tmp/restore/a:b/C:x.txt"}}, "/tmp/restore/a:b", kPosixRow},
      {"basename", {{"path", "/tmp/restore/C:\\x.txt"}}, "C:\\x.txt", kPosixRow},
      {"normalize", {{"path", "a:b/./c"}}, "a:b/c", kPosixRow},
      // A name after "./" stays a name in Windows form too, drive-like or not.
      {"join", {{"paths", {"D:\\Restore", "./a:b"}}}, "D:\\Restore\\a:b"},
      {"dirname", {{"path", "/tmp/restore/a\\b.jpg"}}, "/tmp/restore", kPosixRow},
      {"dirname", {{"path", "D:\\Restore\\a\\b.jpg"}}, "D:\\Restore\\a"},
      {"dirname", {{"path", "D:\\Restore"}}, "D:\\"},
      {"dirname", {{"path", "/tmp/restore/b.jpg"}}, "/tmp/restore", kPosixRow},
      {"dirname", {{"path", "/tmp"}}, "/", kPosixRow},
      {"basename", {{"path", "D:\\Restore\\a\\b.jpg"}}, "b.jpg"},
      {"basename", {{"path", "/x/b.jpg"}, {"ext", ".jpg"}}, "b"},
      {"extname", {{"path", "/x/archive.tar.gz"}}, "gz"},
      {"extname", {{"path", "/x/.gitignore"}}, ""},
      {"normalize", {{"path", "D:/Restore/./a/../b/"}}, "D:\\Restore\\b"},
      {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b", kPosixRow},
      {"is_absolute", {{"path", "D:\\Restore"}}, true},
      {"is_absolute", {{"path", "\\\\nas\\share\\x"}}, true},
      {"is_absolute", {{"path", "/tmp"}}, true, kPosixRow},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"resolve", {{"paths", {"/tmp", "x", "..", "y"}}}, "/tmp/y", kPosixRow},
  };
  for (const Case& c : cases) {
    if (c.posix_machine_only && detail::windows_host()) continue;
    EXPECT_EQ(value(std::string("plugin:path|") + c.command, c.payload), c.result)
        << c.command << " " << c.payload.dump();
  }
  EXPECT_EQ(failure("plugin:path|join", {{"paths", "D:\\x"}}),
            "invalid args `paths` for command `plugin:path|join`: invalid type: string \"D:\\\\x\", "
            "expected a sequence");
  EXPECT_EQ(failure("plugin:path|resolve_directory", {{"directory", "nowhere"}}),
            "unknown base directory: nowhere");
  const std::string app_data =
      value("plugin:path|resolve_directory", {{"directory", "appData"}, {"path", "x"}}).get<std::string>();
  EXPECT_TRUE(app_data.ends_with(detail::windows_host() ? "com.quillorant.test\\x" : "com.quillorant.test/x")) << app_data;
}

TEST_F(CoreServices, WindowAndWebviewQueries) {
  EXPECT_EQ(value("plugin:window|title"), "Quillorant");
  EXPECT_EQ(value("plugin:window|is_visible"), false);
  ASSERT_TRUE(show_window(*get_window(app->app(), "main")));
  EXPECT_EQ(value("plugin:window|is_visible"), true);
  EXPECT_EQ(value("plugin:window|inner_size"), (Json{{"width", 800}, {"height", 600}}));
  EXPECT_EQ(value("plugin:window|scale_factor"), 1.0);
  EXPECT_EQ(value("plugin:window|get_all_windows"), Json{"main"});
  EXPECT_EQ(value("plugin:webview|get_all_webviews"),
            (Json{{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(failure("plugin:window|title", {{"label", "gone"}}), "window not found: gone");
  EXPECT_EQ(failure("plugin:window|current_monitor"),
            "plugin:window|current_monitor is not supported by this window shell");
  for (const char* key : {"plugin:menu|new", "plugin:tray|new", "plugin:image|new", "plugin:resources|close"}) {
    EXPECT_NE(failure(key).get<std::string>().find("is not supported by this window shell"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace webshell
