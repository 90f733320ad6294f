// The hand-over: menu installed, main shown and focused unless started in the background, splash
// closed.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using test::EnvGuard;
using test::has_window;
using test::ready_shell_app;

struct FlagCase {
  std::optional<std::string> value;
  bool background;
};

TEST(AppReady, ShowsMainUnlessTheFlagIsExactlyOne) {
  const std::vector<FlagCase> cases{
      {std::nullopt, false}, {"1", true},   {"0", false},  {"true", false}, {"01", false},
      {"", false},           {"1 ", false}, {" 1", false}, {"\xFF", false},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    EnvGuard flag("QL_START_IN_BACKGROUND", c.value);
    EXPECT_EQ(start_in_background(), c.background);
    auto app = ready_shell_app();
    app.backend().clear_calls();
    const auto reply = app.invoke("main", "app_ready");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, webshell::Json(nullptr));
    app.run_posted();

    const auto calls = app.backend().calls();
    const std::vector<std::string> shown{"install_application_menu", "show_window main", "focus_window main",
                                         "destroy_window splash"};
    const std::vector<std::string> hidden{"install_application_menu", "destroy_window splash"};
    EXPECT_EQ(calls, c.background ? hidden : shown);
    EXPECT_EQ(app.backend().window_state("main")->visible, !c.background);
    EXPECT_FALSE(has_window(app, "splash"));
    EXPECT_EQ(app.backend().installed_menus().size(), 1u);
  }
}

TEST(AppReady, ReadsTheFlagAfreshAtEveryCall) {
  auto app = ready_shell_app();
  {
    EnvGuard flag("QL_START_IN_BACKGROUND", "1");
    ASSERT_TRUE(app.invoke("main", "app_ready")->ok);
    EXPECT_FALSE(app.backend().window_state("main")->visible);
  }
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  ASSERT_TRUE(app.invoke("main", "app_ready")->ok);
  EXPECT_TRUE(app.backend().window_state("main")->visible);
  EXPECT_EQ(app.backend().installed_menus().size(), 2u);
}

TEST(AppReady, AFailedMenuLeavesMainHiddenAndTheSplashOpen) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  auto app = ready_shell_app();
  app.backend().fail("new_menu_node:item:queue", "no queue item");
  const auto reply = app.invoke("main", "app_ready");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, webshell::Json("no queue item"));
  app.run_posted();
  EXPECT_FALSE(app.backend().window_state("main")->visible);
  EXPECT_FALSE(app.backend().window_state("main")->focused);
  EXPECT_TRUE(has_window(app, "splash"));
  EXPECT_TRUE(app.backend().installed_menus().empty());
}

TEST(AppReady, WithoutMainItInstallsTheMenuAndClosesTheSplash) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  auto app = ready_shell_app({.with_main = false});
  ASSERT_TRUE(app.invoke("splash", "app_ready")->ok);
  app.run_posted();
  EXPECT_EQ(app.backend().installed_menus().size(), 1u);
  EXPECT_FALSE(has_window(app, "splash"));
}

TEST(AppReady, WithoutTheSplashItStillShowsMain) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  auto app = ready_shell_app();
  app.close_button("splash");
  app.run_posted();
  ASSERT_FALSE(has_window(app, "splash"));
  app.backend().clear_calls();
  ASSERT_TRUE(app.invoke("main", "app_ready")->ok);
  app.run_posted();
  EXPECT_EQ(app.backend().calls(),
            (std::vector<std::string>{"install_application_menu", "show_window main", "focus_window main"}));
}

TEST(AppReady, FailedWindowOperationsStillGiveSuccess) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  auto app = ready_shell_app();
  app.backend().fail("show_window", "no");
  app.backend().fail("focus_window", "no");
  app.backend().fail("destroy_window", "no");
  const auto reply = app.invoke("main", "app_ready");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
}

TEST(AppReady, DoesNotRestoreAMinimizedMain) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  auto app = ready_shell_app();
  ASSERT_TRUE(app.invoke("main", "app_ready")->ok);
  app.close_button("main");
  ASSERT_TRUE(app.backend().window_state("main")->minimized);
  ASSERT_TRUE(app.invoke("main", "app_ready")->ok);
  const auto calls = app.backend().calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "unminimize_window main"), 0);
}

}  // namespace
}  // namespace quillorant
