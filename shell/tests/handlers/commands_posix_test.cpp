// The debug line's write where a reader that went away raises SIGPIPE.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "support.h"

namespace quillorant {
namespace {

using test::ready_shell_app;

TEST(DebugLog, SurvivesAReaderThatWentAway) {
  auto app = ready_shell_app();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(pipe_ends[1], 1);
  ::close(pipe_ends[1]);
  const auto reply = app.invoke("main", "ql_debug_log", {{"line", "broken pipe"}});
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  // No SIGPIPE is left pending for the thread either.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace quillorant
