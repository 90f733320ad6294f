// The set-up hook: splash window, its two scripts, main hidden, listeners and the tray icon.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using test::build_shell_app;
using test::ready_shell_app;

constexpr std::string_view tail =
    "'; (function(){\n"
    "                 var el=document.getElementById('ver');\n"
    "                 if(el) el.textContent='v'+window.__APP_VERSION__;\n"
    "              })();";

TEST(VersionScript, IsTheHeadTheVersionAndTheFixedTail) {
  static_assert(tail.size() == 158);
  for (const std::string version : {"1.0.0", "2.1.0-beta.1+7"}) {
    const std::string script = version_script(version);
    EXPECT_EQ(script, "window.__APP_VERSION__ = '" + version + std::string(tail));
    EXPECT_EQ(script.size(), 26 + version.size() + 158);
  }
}

TEST(PhaseScript, IsTheFixedTextWithTheEllipsisCharacter) {
  const std::string_view script = phase_script;
  EXPECT_EQ(script.size(), 132u);
  const auto characters = std::count_if(script.begin(), script.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  EXPECT_EQ(characters, 130);
  EXPECT_NE(script.find("'Starting services\xE2\x80\xA6'"), std::string_view::npos);
  EXPECT_EQ(script.substr(0, 25), "window.__SPLASH_PHASE__='");
  EXPECT_TRUE(script.ends_with("if(p) p.textContent=window.__SPLASH_PHASE__;"));
}

TEST(Setup, OpensTheSplashFirstThenHidesMainAndBuildsTheTray) {
  auto app = ready_shell_app({.version = "2.1.0-beta.1+7"});
  auto& backend = app.backend();
  const std::vector<std::string> expected{
      "create_window main",  "create_window splash", "evaluate_script splash",
      "evaluate_script splash", "hide_window main",  "create_tray_icon"};
  EXPECT_EQ(backend.calls(), expected);
  EXPECT_EQ(backend.scripts("splash"),
            (std::vector<std::string>{version_script("2.1.0-beta.1+7"), std::string(phase_script)}));

  const auto splash = backend.window_config("splash");
  ASSERT_TRUE(splash.has_value());
  EXPECT_EQ(splash->page, "splash.html");
  EXPECT_EQ(splash->title, "Quillorant");
  EXPECT_FALSE(splash->decorations);
  EXPECT_FALSE(splash->resizable);
  EXPECT_EQ(splash->width, 480.0);
  EXPECT_EQ(splash->height, 340.0);
  EXPECT_TRUE(splash->center);
  EXPECT_TRUE(splash->visible);
  EXPECT_FALSE(splash->min_width.has_value());
  EXPECT_FALSE(splash->max_width.has_value());
  EXPECT_EQ(backend.window_state("main")->visible, false);
}

TEST(Setup, TrayMenuHoldsOpenThenQuitAndTheIconsCopy) {
  auto app = ready_shell_app();
  const auto trays = app.backend().tray_icons();
  ASSERT_EQ(trays.size(), 1u);
  const auto& items = trays[0].menu->children;
  ASSERT_EQ(items.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> expected{{"open", "Open Quillorant"}, {"quit", "Quit"}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->kind, webshell::MenuNode::Kind::item);
    EXPECT_EQ(items[i]->id, expected[i].first);
    EXPECT_EQ(items[i]->text, expected[i].second);
    EXPECT_TRUE(items[i]->enabled);
    EXPECT_FALSE(items[i]->accelerator.has_value());
    EXPECT_TRUE(items[i]->children.empty());
  }
  ASSERT_TRUE(trays[0].image.has_value());
  EXPECT_EQ(trays[0].image->width, 2u);
  EXPECT_EQ(trays[0].image->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(Setup, WithoutADefaultIconTheTrayHasNoImageAndStillWorks) {
  auto app = ready_shell_app({.with_icon = false});
  ASSERT_EQ(app.backend().tray_icons().size(), 1u);
  EXPECT_FALSE(app.backend().tray_icons()[0].image.has_value());
  app.choose_menu("open");
  EXPECT_TRUE(app.backend().window_state("main")->visible);
}

TEST(Setup, WithoutMainItHidesNothing) {
  auto app = ready_shell_app({.with_main = false});
  const auto calls = app.backend().calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide_window main"), 0);
  EXPECT_EQ(app.backend().tray_icons().size(), 1u);
}

// The application-menu listener stands before the tray's: a tray choice reaches the pages as
// `nav` before the tray's own quit sends `app://quit`.
TEST(Setup, RegistersTheAppMenuListenerBeforeTheTrays) {
  auto app = ready_shell_app();
  test::listen_in_main(app);
  app.choose_menu("quit");
  EXPECT_EQ(test::page_events(app), (std::vector<std::string>{"nav \"quit\"", "app://quit null"}));
}

struct SetupFailure {
  std::string fault;
  bool splash_built;
  bool listener_added;
};

TEST(Setup, AFailingStepEndsSetUpWithItsError) {
  const std::vector<SetupFailure> cases{
      {"create_window:splash", false, false},
      {"new_menu_node:item:open", true, true},
      {"new_menu_node:item:quit", true, true},
      {"new_menu_node:menu", true, true},
      {"create_tray_icon", true, true},
  };
  for (const SetupFailure& c : cases) {
    SCOPED_TRACE(c.fault);
    auto app = build_shell_app();
    app.backend().fail(c.fault, "boom: " + c.fault);
    const auto failure = app.ready(on_run_event);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Failed to setup app: error encountered during setup hook: boom: " + c.fault);
    EXPECT_TRUE(app.backend().tray_icons().empty());
    const auto windows = app.backend().open_windows();
    EXPECT_EQ(std::count(windows.begin(), windows.end(), "splash"), c.splash_built ? 1 : 0);
    if (c.splash_built) {
      EXPECT_EQ(app.backend().scripts("splash").size(), 2u);
    }
    const auto calls = app.backend().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide_window main"), c.splash_built ? 1 : 0);
    // A menu choice reaches the pages only once the application-menu listener is on the list.
    app.backend().clear_failures();
    test::listen_in_main(app);
    app.choose_menu("queue");
    EXPECT_EQ(test::page_events(app).size(), c.listener_added ? 1u : 0u);
  }
}

TEST(Setup, IgnoresFailedScriptsAndAFailedHide) {
  auto app = build_shell_app();
  app.backend().fail("evaluate_script:splash", "no page");
  app.backend().fail("hide_window:main", "no");
  EXPECT_FALSE(app.ready(on_run_event).has_value());
  EXPECT_EQ(app.backend().tray_icons().size(), 1u);
}

}  // namespace
}  // namespace quillorant
