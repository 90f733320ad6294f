// Closing main only minimizes it; only the exit event ends the companion program.
#include <gtest/gtest.h>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using test::has_window;
using test::ready_shell_app;

TEST(WindowClose, MainIsMinimizedInsteadOfClosedEveryTime) {
  auto app = ready_shell_app();
  for (int i = 0; i < 2; ++i) {
    app.close_button("main");
    app.run_posted();
    EXPECT_TRUE(has_window(app, "main"));
    EXPECT_TRUE(app.backend().window_state("main")->minimized);
  }
  EXPECT_FALSE(app.backend().quit_called());
}

TEST(WindowClose, OtherWindowsClose) {
  auto app = ready_shell_app();
  app.close_button("splash");
  app.run_posted();
  EXPECT_FALSE(has_window(app, "splash"));
  EXPECT_FALSE(app.backend().window_state("main")->minimized);
  EXPECT_TRUE(has_window(app, "main"));
}

TEST(WindowClose, OnlyTheExactLabelMainIsProtected) {
  for (const std::string label : {"Main", "main ", "mainx", "mai"}) {
    webshell::testing::TestApp app = test::build_shell_app();
    webshell::Window window(app.app(), label);
    webshell::WindowEvent event(webshell::WindowEventKind::close_requested);
    on_window_event(window, event);
    EXPECT_FALSE(event.close_prevented()) << label;
  }
}

TEST(WindowClose, OtherEventsOfMainChangeNothing) {
  auto app = ready_shell_app();
  app.backend().clear_calls();
  for (const auto kind : {webshell::WindowEventKind::resized, webshell::WindowEventKind::moved,
                          webshell::WindowEventKind::focused, webshell::WindowEventKind::unfocused,
                          webshell::WindowEventKind::destroyed, webshell::WindowEventKind::other}) {
    webshell::Window window(app.app(), "main");
    webshell::WindowEvent event(kind);
    on_window_event(window, event);
    EXPECT_FALSE(event.close_prevented());
  }
  EXPECT_TRUE(app.backend().calls().empty());
}

TEST(WindowClose, AFailedMinimizeStillKeepsMainOpen) {
  auto app = ready_shell_app();
  app.backend().fail("minimize_window", "no");
  app.close_button("main");
  app.run_posted();
  EXPECT_TRUE(has_window(app, "main"));
}

TEST(RunEvents, OnlyTheExitEventEndsTheCompanionProgram) {
  auto app = ready_shell_app();
  for (const auto kind : {webshell::RunEventKind::ready, webshell::RunEventKind::exit_requested,
                          webshell::RunEventKind::window_event, webshell::RunEventKind::menu_event,
                          webshell::RunEventKind::tray_event, webshell::RunEventKind::other}) {
    test::reset_kill_backend_tree_calls();
    webshell::RunEvent event(kind, 0, "main");
    on_run_event(app.app(), event);
    EXPECT_EQ(test::kill_backend_tree_calls(), 0);
    EXPECT_FALSE(event.exit_prevented());
  }
  test::reset_kill_backend_tree_calls();
  webshell::RunEvent exit(webshell::RunEventKind::exit);
  on_run_event(app.app(), exit);
  EXPECT_EQ(test::kill_backend_tree_calls(), 1);
}

TEST(RunEvents, TrayQuitMinimizesMainThenTheExitEndsTheCompanionProgramOnce) {
  auto app = ready_shell_app();
  test::reset_kill_backend_tree_calls();
  app.choose_menu("quit");
  app.close_button("main");
  EXPECT_EQ(test::kill_backend_tree_calls(), 0);
  const webshell::RunOutcome end = app.finish();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_TRUE(app.backend().window_state("main")->minimized);
  EXPECT_EQ(test::kill_backend_tree_calls(), 1);
}

TEST(RunEvents, QuitApplicationTellsThePagesThenExitsWithZeroEvenWhenThePagesAreGone) {
  auto app = test::ready_shell_app();
  test::listen_in_main(app);
  app.backend().fail("send_to_page", "page gone");
  quit_application(app.app());
  app.run_posted();
  EXPECT_TRUE(app.backend().quit_called()) << "the exit does not wait on the pages";
  EXPECT_EQ(app.backend().quit_code(), 0);
}

}  // namespace
}  // namespace quillorant
