// Start-up: the "-m" argument, the context thread, and every failure's report and exit code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "shell.h"
#include "startup.h"
#include "platform/platform.h"
#include "support.h"

namespace quillorant {
namespace {

using test::capture_fd;
using test::EnvGuard;

TEST(StartArgument, OnlyAnArgumentThatIsExactlyDashMCounts) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
      {{"quillorant.exe"}, false},
      {{"quillorant.exe", "-m"}, true},
      {{"quillorant.exe", "--flag", "other", "-m"}, true},
      {{"quillorant.exe", "-m", "-m"}, true},
      {{"-m"}, true},
      {{"quillorant.exe", "-M"}, false},
      {{"quillorant.exe", "--m"}, false},
      {{"quillorant.exe", "/m"}, false},
      {{"quillorant.exe", "-m "}, false},
      {{"quillorant.exe", " -m"}, false},
      {{"quillorant.exe", "-mm"}, false},
      {{"quillorant.exe", "-"}, false},
      {{"quillorant.exe", "-m\t"}, false},
      {{"quillorant.exe", "x-m"}, false},
      {{}, false},
  };
  for (const auto& [args, expected] : cases) {
    std::string shown;
    for (const auto& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(has_background_argument(args), expected) << shown;
  }
}

// ---- whole start-ups on the in-memory backend -----------------------------------------------------

std::string backend_fault;  // set by a test before the start-up it drives
std::string context_thread_seen_name;
bool context_on_other_thread = false;

std::unique_ptr<webshell::Backend> memory_backend() {
  auto backend = std::make_unique<webshell::testing::MemoryBackend>();
  if (!backend_fault.empty()) backend->fail(backend_fault, "fault: " + backend_fault);
  return backend;
}

const std::thread::id first_thread = std::this_thread::get_id();

webshell::Manifest good_context() {
  context_thread_seen_name = test::current_thread_name();
  context_on_other_thread = std::this_thread::get_id() != first_thread;
  return test::test_manifest();
}

webshell::Manifest failing_context() { throw std::runtime_error("invalid address \"http//x\": no scheme"); }

std::size_t requested_stack = 0;
std::optional<std::string> recording_run(std::size_t stack_size, const char* name, void (*work)(void*), void* arg) {
  requested_stack = stack_size;
  return run_on_own_thread(stack_size, name, work, arg);
}
std::optional<std::string> refusing_run(std::size_t, const char*, void (*)(void*), void*) {
  return std::string("Resource temporarily unavailable");
}

struct Started {
  int code;
  std::string err;
};

Started start(std::vector<std::string> args, StartupSeams seams) {
  Started run{};
  run.err = capture_fd(2, [&] { run.code = shell_main(args, seams); });
  return run;
}

StartupSeams seams_with(webshell::Manifest (*context)(), std::string fault = {}) {
  backend_fault = std::move(fault);
  StartupSeams seams;
  seams.build_context = context;
  seams.make_backend = memory_backend;
  return seams;
}

TEST(Startup, RunsToTheEndWithExitCodeZero) {
  EnvGuard flag("QL_START_IN_BACKGROUND", std::nullopt);
  StartupSeams seams = seams_with(good_context);
  seams.run_thread = recording_run;
  const Started run = start({"quillorant"}, seams);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::getenv("QL_START_IN_BACKGROUND"), nullptr);
  EXPECT_EQ(requested_stack, 8388608u);
  EXPECT_EQ(context_thread_seen_name, "ql-gen-context");
  EXPECT_TRUE(context_on_other_thread);
}

TEST(Startup, DashMSetsTheFlagToOne) {
  EnvGuard flag("QL_START_IN_BACKGROUND", "0");
  const Started run = start({"quillorant", "other", "-m", "-x"}, seams_with(good_context));
  EXPECT_EQ(run.code, 0);
  // Read as the program reads it (on Windows the C library's copy is not the process's).
  EXPECT_EQ(get_env_text("QL_START_IN_BACKGROUND"), std::optional<std::string>("1"));
}

TEST(Startup, WithoutDashMAnInheritedFlagStaysAsItWas) {
  for (const char* inherited : {"1", "0", "yes"}) {
    EnvGuard flag("QL_START_IN_BACKGROUND", inherited);
    EXPECT_EQ(start({"quillorant", "-M"}, seams_with(good_context)).code, 0);
    EXPECT_STREQ(std::getenv("QL_START_IN_BACKGROUND"), inherited);
  }
}

TEST(Startup, ReportsAContextThreadThatCannotBeCreated) {
  StartupSeams seams = seams_with(good_context);
  seams.run_thread = refusing_run;
  const Started run = start({"quillorant"}, seams);
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.err, "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
}

TEST(Startup, ReportsAFailedContextAndStopsBeforeAnyWindow) {
  const Started run = start({"quillorant"}, seams_with(failing_context));
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.err,
            "thread 'ql-gen-context' failed: invalid address \"http//x\": no scheme\n"
            "failed to create the generated application context\n");
}

TEST(Startup, ReportsAnApplicationThatCannotBeBuilt) {
  const Started run = start({"quillorant"}, seams_with(good_context, "init"));
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.err, "error while building the application: fault: init\n");
}

TEST(Startup, ReportsAFailedSetUp) {
  for (const std::string fault : {"create_window:splash", "create_tray_icon"}) {
    const Started run = start({"quillorant"}, seams_with(good_context, fault));
    EXPECT_EQ(run.code, 101) << fault;
    EXPECT_EQ(run.err, "Failed to setup app: error encountered during setup hook: fault: " + fault + "\n");
  }
}

TEST(Startup, ReportsAMainWindowThatCannotBeCreated) {
  const Started run = start({"quillorant"}, seams_with(good_context, "create_window:main"));
  EXPECT_EQ(run.code, 101);
  EXPECT_TRUE(run.err.starts_with("Failed to setup app: ")) << run.err;
  EXPECT_NE(run.err.find("fault: create_window:main"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quillorant
