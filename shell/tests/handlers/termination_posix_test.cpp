// A termination signal quits the program as File › Quit does.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using namespace std::chrono_literals;

TEST(Termination, EachSignalQuitsThroughTheEventLoopInTheOrderOfFileQuit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    auto app = test::ready_shell_app();
    test::listen_in_main(app);
    test::reset_kill_backend_tree_calls();
    webshell::App& running = app.app();
    auto watch = watch_termination_requests(
        [&running] { webshell::post_task(running, [&running] { quit_application(running); }); });
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(::raise(signal), 0);  // handled: the test process goes on
    ASSERT_TRUE(app.backend().run_posted_until([&] { return app.backend().quit_called(); }, 5s));
    watch.reset();
    EXPECT_EQ(app.backend().quit_code(), 0);
    EXPECT_EQ(test::page_events(app), std::vector<std::string>{"app://quit null"});
    EXPECT_EQ(test::kill_backend_tree_calls(), 0) << "the companion program ends with the exit event";
    const webshell::RunOutcome end = app.finish();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(test::kill_backend_tree_calls(), 1);
  }
}

TEST(Termination, EverySignalIsARequestAndTheWatchGivesTheSignalsBack) {
  struct sigaction before{};
  ::sigaction(SIGTERM, nullptr, &before);
  std::atomic<int> requests{0};
  auto watch = watch_termination_requests([&requests] { ++requests; });
  ASSERT_NE(watch, nullptr);
  for (const int signal : {SIGTERM, SIGTERM, SIGHUP}) ASSERT_EQ(::raise(signal), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (requests.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(requests.load(), 3);
  watch.reset();
  struct sigaction after{};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace quillorant
