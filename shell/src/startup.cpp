#include "startup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "shell.h"

namespace quillorant {
namespace {

constexpr int startup_failure_code = 101;

int fail(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  return startup_failure_code;
}

// Hand-over between the first thread and the context thread: the thread writes it, the first
// thread reads it after the join.
struct ContextJob {
  webshell::Manifest (*build)() = nullptr;
  std::optional<webshell::Manifest> manifest;
};

void context_thread_main(void* arg) {
  auto& job = *static_cast<ContextJob*>(arg);
  try {
    job.manifest.emplace(job.build());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", context_thread_name, error.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", context_thread_name);
  }
}

}  // namespace

webshell::AppBuilder assemble_builder() {
  webshell::AppBuilder builder = webshell::new_app_builder();
  builder.register_plugin(webshell::make_shell_plugin());
  builder.register_plugin(webshell::make_fs_plugin());
  builder.register_plugin(webshell::make_dialog_plugin());
  builder.add_window_event_listener(on_window_event);
  builder.set_setup_hook(setup_application);
  builder.set_command_handler(dispatch_command);
  return builder;
}

bool has_background_argument(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "-m") return true;
  }
  return false;
}

bool has_verbose_argument(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--verbose") return true;
  }
  return false;
}

int shell_main(std::span<const std::string> args, const StartupSeams& seams) {
  // The flag goes into the environment before any other thread of ours exists.
  if (has_background_argument(args)) {
    if (auto refusal = set_env_var("QL_START_IN_BACKGROUND", "1")) {
      return fail("failed to set environment variable QL_START_IN_BACKGROUND to \"1\": " + *refusal);
    }
  }

  webshell::AppBuilder builder = assemble_builder();

  // The manifest is built on a thread with a large stack, joined at once.
  ContextJob job;
  job.build = seams.build_context;
  if (auto refused = seams.run_thread(context_thread_stack_size, context_thread_name, context_thread_main, &job)) {
    return fail("unable to create thread with 8MiB stack: " + *refused);
  }
  if (!job.manifest) {
    return fail("failed to create the generated application context");
  }

  auto app = webshell::build_application(std::move(builder), std::move(*job.manifest),
                                         seams.make_backend ? seams.make_backend() : nullptr);
  if (!app) {
    return fail("error while building the application: " + app.error().message);
  }

  // A desktop session that ends, or Ctrl+C in a terminal, quits as File › Quit does: the pages
  // and plug-ins are told and the companion program ends. The watch goes before the application.
  webshell::App& running = *app.value();
  const auto termination = watch_termination_requests(
      [&running] { webshell::post_task(running, [&running] { quit_application(running); }); });
  webshell::RunOutcome outcome = webshell::run_application(running, on_run_event);
  if (outcome.setup_failure) return fail(*outcome.setup_failure);
  return outcome.exit_code;
}

}  // namespace quillorant
