// Menu and tray choices, with both listeners in their order.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using test::ready_shell_app;

struct Choice {
  std::string id;
  std::vector<std::string> events;  // what the pages receive, in order
  bool quits;
  bool shows_main;
  bool minimizes_main;
};

TEST(MenuChoices, FollowTheChoiceTable) {
  const std::vector<Choice> cases{
      {"file_quit", {"app://quit null"}, true, false, false},
      {"account", {"nav \"account\""}, false, false, false},
      {"watches", {"nav \"watches\""}, false, false, false},
      {"settings", {"nav \"settings\""}, false, false, false},
      {"queue", {"nav \"queue\""}, false, false, false},
      {"restore", {"nav \"restore\""}, false, false, false},
      {"about", {"nav \"about\""}, false, false, false},
      {"feedback", {"nav \"feedback\""}, false, false, false},
      {"open", {"nav \"open\""}, false, true, false},
      {"quit", {"nav \"quit\"", "app://quit null"}, true, false, true},
      // Compared byte for byte: anything else is only forwarded.
      {"File_quit", {"nav \"File_quit\""}, false, false, false},
      {"file_quit ", {"nav \"file_quit \""}, false, false, false},
      {"Open", {"nav \"Open\""}, false, false, false},
      {"quit ", {"nav \"quit \""}, false, false, false},
      {"QUIT", {"nav \"QUIT\""}, false, false, false},
      {"opn", {"nav \"opn\""}, false, false, false},
  };
  for (const Choice& c : cases) {
    SCOPED_TRACE(c.id);
    auto app = ready_shell_app();
    test::listen_in_main(app);
    app.backend().clear_calls();
    app.choose_menu(c.id);
    app.run_posted();
    EXPECT_EQ(test::page_events(app), c.events);
    EXPECT_EQ(app.backend().quit_called(), c.quits);
    if (c.quits) {
      EXPECT_EQ(app.backend().quit_code(), 0);
    }
    const auto state = app.backend().window_state("main");
    ASSERT_TRUE(state.has_value());  // main is never closed
    EXPECT_EQ(state->visible, c.shows_main);
    EXPECT_EQ(state->minimized, c.minimizes_main);
  }
}

TEST(MenuChoices, TrayOpenShowsRestoresAndFocusesMain) {
  auto app = ready_shell_app();
  app.close_button("main");
  ASSERT_TRUE(app.backend().window_state("main")->minimized);
  app.backend().clear_calls();
  app.choose_menu("open");
  EXPECT_EQ(app.backend().calls(),
            (std::vector<std::string>{"show_window main", "unminimize_window main", "focus_window main"}));
  EXPECT_FALSE(app.backend().window_state("main")->minimized);
  // An open splash stays open.
  const auto windows = app.backend().open_windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), "splash"), windows.end());
}

TEST(MenuChoices, TrayOpenGoesOnAfterFailedWindowOperations) {
  auto app = ready_shell_app();
  app.backend().fail("show_window", "no");
  app.backend().fail("unminimize_window", "no");
  app.backend().clear_calls();
  app.choose_menu("open");
  EXPECT_EQ(app.backend().calls(), (std::vector<std::string>{"focus_window main"}));
}

TEST(MenuChoices, TrayQuitWithoutMainStillQuits) {
  auto app = ready_shell_app({.with_main = false});
  app.choose_menu("quit");
  app.run_posted();
  EXPECT_TRUE(app.backend().quit_called());
  EXPECT_EQ(app.backend().quit_code(), 0);
}

TEST(MenuChoices, QuitsEvenWhenTheEventCannotBeSent) {
  auto app = ready_shell_app();
  test::listen_in_main(app);
  app.backend().fail("send_to_page", "page gone");
  app.choose_menu("file_quit");
  app.run_posted();
  EXPECT_TRUE(app.backend().quit_called());
}

}  // namespace
}  // namespace quillorant
