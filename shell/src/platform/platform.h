// Operating-system services of the shell, one implementation file per OS (chosen by the build).
#pragma once

#include <functional>
#include <memory>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillorant {

// The process's arguments as UTF-8 texts, the program path first. On Windows they come from the
// wide command line (argc/argv are ignored); a character that is not valid text becomes U+FFFD.
std::vector<std::string> program_arguments(int argc, char** argv);

// Runs `work(arg)` on a new thread with `stack_size` bytes of stack, named `name`, and waits for it
// to end. Gives the system's reason when the thread cannot be made.
std::optional<std::string> run_on_own_thread(std::size_t stack_size, const char* name, void (*work)(void*),
                                             void* arg);

// Sets a variable in the process's own environment; gives the system's error text on refusal.
std::optional<std::string> set_env_var(const std::string& name, const std::string& value);

// The variable's value, or none when it is not set or its value is not valid Unicode text.
std::optional<std::string> get_env_text(const std::string& name);

// Writes the whole text to standard output at once; dropped silently when there is none or the
// write fails (a reader that went away included).
void write_stdout(std::string_view text);

// Ends every process of the companion program, each with its descendants, and returns without
// waiting for them; failures are dropped.
void kill_backend_tree();

// While it lives, each request of the system to end the program (on POSIX SIGTERM, SIGINT and
// SIGHUP) calls `on_request` on a thread of the watch's own, in place of ending the process at
// once. Destroying it waits for that thread and gives the requests back to the system.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> watch_termination_requests(std::function<void()> on_request);

}  // namespace quillorant
