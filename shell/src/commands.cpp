// The command dispatcher: the six commands the pages may send, matched byte for byte.
#include <string>

#include "platform/platform.h"
#include "shell.h"

namespace quillorant {
namespace {

void answer(webshell::Command& command, const webshell::Status& status) {
  if (status) {
    webshell::reply_command(command, webshell::Outcome::success());
  } else {
    webshell::reply_command(command, webshell::Outcome::failure(status.error().message));
  }
}

}  // namespace

void ql_debug_log(std::string_view line) {
  static constexpr std::string_view tag = "[ql-debug] ";
  std::string text;
  text.reserve(tag.size() + line.size() + 1);
  text.append(tag).append(line).push_back('\n');
  write_stdout(text);
}

bool dispatch_command(webshell::Command command) {
  const std::string& name = command.name();
  if (name == "app_ready") {
    answer(command, app_ready(webshell::command_app(command)));
  } else if (name == "install_menu_now") {
    answer(command, install_menu(webshell::command_app(command)));
  } else if (name == "ql_debug_log") {
    auto line = webshell::read_command_arg(command, "line");
    if (!line) {
      webshell::reply_command(command, webshell::Outcome::failure(line.error().message));
      return true;
    }
    ql_debug_log(line.value());
    webshell::reply_command(command, webshell::Outcome::success());
  } else if (name == "kill_backend_tree") {
    kill_backend_tree();
    webshell::reply_command(command, webshell::Outcome::success());
  } else if (name == "clear_backend_pid") {
    webshell::reply_command(command, webshell::Outcome::success());
  } else if (name == "allow_restore_base") {
    webshell::App& app = webshell::command_app(command);
    auto dir = webshell::read_command_arg(command, "dir");
    if (!dir) {
      webshell::reply_command(command, webshell::Outcome::failure(dir.error().message));
      return true;
    }
    answer(command, allow_restore_base(app, dir.value()));
  } else {
    // Not ours: the window shell answers "Command <name> not found".
    return false;
  }
  return true;
}

}  // namespace quillorant
