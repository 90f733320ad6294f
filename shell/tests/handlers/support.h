// Shared pieces of the handler tests: a small manifest, the shell's application on the in-memory
// backend, page listeners, and capture of the standard streams.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webshell/manifest.h"
#include "webshell/testing.h"

namespace quillorant::test {

// How often the recording stand-in for kill_backend_tree has been called.
int kill_backend_tree_calls();
void reset_kill_backend_tree_calls();

struct ManifestOptions {
  std::string version = "1.0.0";
  bool with_icon = true;
  bool with_main = true;
};
webshell::Manifest test_manifest(const ManifestOptions& options = {});

// The shell's application (its plug-ins and handlers) built on the in-memory backend.
webshell::testing::TestApp build_shell_app(const ManifestOptions& options = {});
// Built and set up: `main` created, the set-up hook run.
webshell::testing::TestApp ready_shell_app(const ManifestOptions& options = {});

// Whether the window `label` is open (created and not closed).
bool has_window(webshell::testing::TestApp& app, std::string_view label);

// Registers page handlers in `main` for `nav` (handler 1) and `app://quit` (handler 2).
void listen_in_main(webshell::testing::TestApp& app);
// The events that reached those handlers, in order, as "nav queue", "app://quit null".
std::vector<std::string> page_events(webshell::testing::TestApp& app);

// Sets or removes an environment variable for the life of the guard.
// The calling thread's name as the system keeps it (support_posix.cpp, support_win.cpp).
std::string current_thread_name();

// An absolute folder path on this machine, as UTF-8 text (need not exist).
std::string absolute_folder(const std::string& name);

// Sets (or with none, removes) a variable of the process's environment, as both the C library
// and the system see it (support_posix.cpp, support_win.cpp).
void put_env(const std::string& name, const std::optional<std::string>& value);

class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Everything written to the file descriptor (1 or 2) while `work` runs.
std::string capture_fd(int fd, const std::function<void()>& work);

}  // namespace quillorant::test
