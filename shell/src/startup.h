// Process start-up: the start argument, the application's assembly, the manifest's own thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"
#include "webshell/app.h"
#include "webshell/backend.h"

namespace quillorant {

inline constexpr std::size_t context_thread_stack_size = 8u * 1024u * 1024u;  // 8 MiB
inline constexpr const char* context_thread_name = "ql-gen-context";

// Where start-up meets the world: the program passes the real manifest builder, platform and
// thread creation; tests pass their own, so that every start-up failure can be reached from
// outside.
struct StartupSeams {
  // Builds the application manifest; runs on the context thread. Throwing fails that thread.
  webshell::Manifest (*build_context)() = nullptr;
  // The platform for the application.
  std::function<std::unique_ptr<webshell::Backend>()> make_backend;
  // Runs the context thread and waits for it (the platform's own thread in the program).
  std::optional<std::string> (*run_thread)(std::size_t stack_size, const char* name, void (*work)(void*),
                                           void* arg) = run_on_own_thread;
};

// The application builder with the three plug-ins (shell, fs, dialog, in that order) and the
// shell's handlers.
webshell::AppBuilder assemble_builder();

// True when an argument is exactly "-m".
bool has_background_argument(std::span<const std::string> args);
// True when an argument is exactly "--verbose": the web engine's own logging is shown too.
bool has_verbose_argument(std::span<const std::string> args);

// Runs the application to its end. Gives the exit code of the application's exit, or 101 after a
// start-up failure, which is reported on standard error. While the application runs, a request
// of the system to end the program quits it as File › Quit does.
int shell_main(std::span<const std::string> args, const StartupSeams& seams);

}  // namespace quillorant
