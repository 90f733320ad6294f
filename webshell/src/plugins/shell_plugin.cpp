// The shell-command plug-in ("shell"): sidecars and scoped programs for pages, and opening
// addresses with the system's handler.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "core/host.h"
#include "core/path_text.h"
#include "core/injected_scripts.h"
#include "core/json_text.h"
#include "webshell/app.h"
#include "webshell/backend.h"
#include "plugins/process.h"
#include "plugins/shell_scope.h"
#include "core/external_address.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

fs::path executable_folder() {
  fs::path exe = detail::executable_path();
  std::error_code ec;
  if (exe.empty()) return fs::current_path(ec);
  return exe.parent_path();
}

struct SpawnCall {
  std::string program;
  std::vector<std::string> args;
  bool sidecar = false;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;
};

Result<SpawnCall> read_spawn_call(const Command& command) {
  SpawnCall call;
  auto program = read_command_arg(command, "program");
  if (!program) return program.error();
  call.program = program.value();
  auto args = detail::arg_strings(command, "args", false);
  if (!args) return args.error();
  call.args = std::move(args.value());
  auto options = detail::arg_object(command, "options");
  if (!options) return options.error();
  const Json& o = options.value();
  auto sidecar = detail::field_bool(command, o, "options", "sidecar", false);
  if (!sidecar) return sidecar.error();
  call.sidecar = sidecar.value();
  auto cwd = detail::field_string(command, o, "options", "cwd");
  if (!cwd) return cwd.error();
  call.cwd = cwd.value();
  if (auto env = o.find("env"); env != o.end() && !env->is_null()) {
    if (!env->is_object()) {
      return Error{detail::arg_error(command, "options",
                                     detail::type_mismatch(*env, "a map") + " (in `env`)")};
    }
    for (auto it = env->begin(); it != env->end(); ++it) {
      if (!it.value().is_string()) {
        return Error{detail::arg_error(command, "options",
                                       detail::type_mismatch(it.value(), "a string") +
                                           " (in `env." + it.key() + "`)")};
      }
      call.env.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  return call;
}

// What the plug-in knows of one child; shared with the tasks that the child's thread posts.
struct Children {
  std::mutex lock;
  std::map<int, std::shared_ptr<detail::ChildProcess>> running;
};

class ShellPlugin final : public Plugin {
 public:
  ~ShellPlugin() override { end_all(); }

  std::string_view name() const override { return "shell"; }

  std::vector<std::string> page_scripts() const override {
    std::string script(injected_script("shell_links"));
    if (script.empty()) return {};
    return {script};
  }

  void handle(Command& command, std::string_view name, const CommandScopes& scopes) override {
    if (name == "spawn" || name == "execute") return start(command, scopes, name == "spawn");
    if (name == "kill") return kill(command);
    if (name == "open") return open(command);
    reply_command(command, detail::not_supported("shell", name));
  }

  void on_run_event(App&, const RunEvent& event) override {
    if (event.is_exit()) end_all();
  }

 private:
  void start(Command& command, const CommandScopes& scopes, bool spawn) {
    auto fail = [&](const std::string& text) { reply_command(command, Outcome::failure(text)); };
    auto call = read_spawn_call(command);
    if (!call) return fail(call.error().message);
    std::optional<std::uint64_t> handler;
    if (spawn) {
      auto read = detail::arg_u64(command, "handler");
      if (!read) return fail(read.error().message);
      handler = read.value();
    }
    App& app = command.app();
    const SpawnCall& c = call.value();
    std::optional<std::string> listed;
    if (c.sidecar) {
      auto check = detail::external_binary(manifest(app).settings.bundle.external_bin, c.program);
      if (!check) return fail(check.error().message);
      listed = check.value();
    }
    auto entry = detail::scoped_program(scopes, c.program, c.sidecar, c.args);
    if (!entry) return fail(entry.error().message);
    if (Status settings = detail::check_child_settings(c.cwd, c.env); !settings) {
      return fail(settings.error().message);
    }

    detail::SpawnRequest request;
    if (c.sidecar) {
      const fs::path folder = sidecar_directory(app).value_or(executable_folder());
      request.program = folder / detail::path_of(detail::utf8_of(detail::path_of(*listed).filename()) +
                                                 std::string(detail::kExecutableSuffix));
    } else {
      request.program = entry.value();
    }
    request.args = c.args;
    request.cwd = c.cwd;
    request.env = c.env;

    App* target = &app;
    std::weak_ptr<Children> children = children_;
    detail::ChildSink sink;
    auto pid_slot = std::make_shared<int>(0);
    if (spawn) {
      const std::string webview = command.caller().page_label();
      const std::uint64_t h = *handler;
      sink.line = [target, webview, h](bool is_stderr, std::string line) {
        post_task(*target, [target, webview, h, is_stderr, line = std::move(line)] {
          (void)emit_to_handler(*target, webview, h,
                                {{"event", is_stderr ? "stderr" : "stdout"}, {"data", line}});
        });
      };
      sink.ended = [target, webview, h, children, pid_slot](std::optional<int> code,
                                                            std::optional<int> signal) {
        post_task(*target, [target, webview, h, children, pid_slot, code, signal] {
          Json end = {{"event", "terminated"},
                      {"code", code ? Json(*code) : Json(nullptr)},
                      {"signal", signal ? Json(*signal) : Json(nullptr)}};
          (void)emit_to_handler(*target, webview, h, end);
          forget(children, *pid_slot);
        });
      };
    } else {
      // execute: the output is gathered on the child's thread and answered when it ends.
      struct Output {
        std::string out, err;
      };
      auto output = std::make_shared<Output>();
      auto held = std::make_shared<Command>(std::move(command));
      sink.line = [output](bool is_stderr, std::string line) {
        (is_stderr ? output->err : output->out) += line + "\n";
      };
      sink.ended = [target, output, held, children, pid_slot](std::optional<int> code,
                                                              std::optional<int> signal) {
        post_task(*target, [output, held, children, pid_slot, code, signal] {
          reply_command(*held, Outcome::success({{"code", code ? Json(*code) : Json(nullptr)},
                                                 {"signal", signal ? Json(*signal) : Json(nullptr)},
                                                 {"stdout", output->out},
                                                 {"stderr", output->err}}));
          forget(children, *pid_slot);
        });
      };
      auto child = detail::start_child(request, std::move(sink));
      if (!child) return reply_command(*held, Outcome::failure(child.error().message));
      keep(std::move(child.value()), *pid_slot);
      return;
    }
    auto child = detail::start_child(request, std::move(sink));
    if (!child) return fail(child.error().message);
    const int pid = keep(std::move(child.value()), *pid_slot);
    reply_command(command, Outcome::success(pid));
  }

  int keep(std::unique_ptr<detail::ChildProcess> child, int& pid_slot) {
    const int pid = child->pid();
    pid_slot = pid;
    std::lock_guard hold(children_->lock);
    children_->running[pid] = std::move(child);
    return pid;
  }

  static void forget(const std::weak_ptr<Children>& weak, int pid) {
    auto children = weak.lock();
    if (!children) return;
    std::shared_ptr<detail::ChildProcess> gone;
    {
      std::lock_guard hold(children->lock);
      auto it = children->running.find(pid);
      if (it == children->running.end()) return;
      gone = std::move(it->second);
      children->running.erase(it);
    }
    // Dropped outside the lock: its watcher thread is finishing and is joined here.
  }

  void kill(Command& command) {
    auto pid = detail::arg_u64(command, "pid");
    if (!pid) return reply_command(command, Outcome::failure(pid.error().message));
    std::shared_ptr<detail::ChildProcess> child;
    {
      std::lock_guard hold(children_->lock);
      auto it = children_->running.find(static_cast<int>(pid.value()));
      if (it != children_->running.end() && pid.value() <= 0x7fffffff) child = it->second;
    }
    if (!child || !child->running()) {
      return reply_command(command,
                           Outcome::failure("no running child process with pid " +
                                            std::to_string(pid.value()) +
                                            " was started by the shell plug-in"));
    }
    if (Status s = child->kill(); !s) return reply_command(command, Outcome::failure(s.error().message));
    reply_command(command, Outcome::success(nullptr));
  }

  void open(Command& command) {
    auto url = read_command_arg(command, "url");
    if (!url) return reply_command(command, Outcome::failure(url.error().message));
    if (!openable_externally(url.value())) {
      return reply_command(command,
                           Outcome::failure("refused to open " + url.value() +
                                            ": only http, https, mailto and tel addresses are opened"));
    }
    if (Status s = backend(command.app()).open_external(url.value()); !s) {
      return reply_command(command, Outcome::failure(s.error().message));
    }
    reply_command(command, Outcome::success(nullptr));
  }

  // Every child this plug-in started is ended with the processes it started.
  void end_all() {
    std::vector<std::shared_ptr<detail::ChildProcess>> all;
    {
      std::lock_guard hold(children_->lock);
      for (auto& [pid, child] : children_->running) all.push_back(child);
    }
    for (auto& child : all) (void)child->kill();
  }

  std::shared_ptr<Children> children_ = std::make_shared<Children>();
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace webshell
