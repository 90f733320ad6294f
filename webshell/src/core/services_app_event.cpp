// Core services: application information and events between pages and the shell.
#include <algorithm>
#include <cctype>

#include "core/app_state.h"
#include "core/json_text.h"

namespace webshell::detail {

namespace {

void answer(Command& command, Result<Json> result) {
  if (result) {
    reply_command(command, Outcome::success(std::move(result.value())));
  } else {
    reply_command(command, Outcome::failure(result.error().message));
  }
}

// Event names: letters, digits and "-", "/", ":", "_" (as in "app://quit").
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

Result<std::string> read_event(const Command& command) {
  auto event = read_command_arg(command, "event");
  if (!event) return event;
  if (!valid_event_name(event.value())) {
    return Error{"invalid event name `" + event.value() +
                 "`: use letters, digits and - / : _ only"};
  }
  return event;
}

// emit_to's target: a label, or an object naming one ({kind, label}).
Result<std::string> read_target(const Command& command) {
  auto found = arg_value(command, "target");
  if (!found) return found.error();
  const Json* target = found.value();
  if (!target) return missing_arg(command, "target");
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object()) {
    auto it = target->find("label");
    if (it != target->end() && it->is_string()) return it->get<std::string>();
  }
  return Error{arg_error(command, "target", type_mismatch(*target, "a label"))};
}

}  // namespace

void app_service(Command& command, std::string_view name) {
  const Manifest& m = manifest(command.app());
  if (name == "version") {
    reply_command(command, Outcome::success(m.package.version.to_string()));
  } else if (name == "name") {
    const std::string& product = m.settings.identity.product_name;
    reply_command(command, Outcome::success(product.empty() ? m.package.name : product));
  } else if (name == "identifier") {
    reply_command(command, Outcome::success(m.settings.identity.identifier));
  } else if (name == "shell_version") {
    reply_command(command, Outcome::success(std::string(shell_version())));
  } else if (name == "bundle_type") {
    // The program runs as built; no installer kind is recorded in it.
    reply_command(command, Outcome::success(nullptr));
  } else {
    unsupported_service(command, "app", name);
  }
}

void event_service(Command& command, std::string_view name) {
  App& app = command.app();
  if (name == "listen" || name == "unlisten") {
    auto event = read_event(command);
    if (!event) return answer(command, event.error());
    auto handler = arg_u64(command, "handler");
    if (!handler) return answer(command, handler.error());
    const std::string webview = command.caller().page_label();
    auto same = [&](const App::Listener& l) {
      return l.event == event.value() && l.webview == webview && l.handler == handler.value();
    };
    if (name == "listen") {
      if (std::none_of(app.listeners.begin(), app.listeners.end(), same)) {
        app.listeners.push_back({event.value(), webview, handler.value()});
      }
    } else {
      std::erase_if(app.listeners, same);
    }
    return answer(command, Json(nullptr));
  }
  if (name == "emit" || name == "emit_to") {
    std::optional<std::string> target;
    if (name == "emit_to") {
      auto read = read_target(command);
      if (!read) return answer(command, read.error());
      target = read.value();
    }
    auto event = read_event(command);
    if (!event) return answer(command, event.error());
    auto payload = arg_value(command, "payload");
    if (!payload) return answer(command, payload.error());
    const Json value = payload.value() ? *payload.value() : Json(nullptr);
    if (!target) {
      (void)emit_event(app, event.value(), value);
    } else {
      for (const auto& l : std::vector<App::Listener>(app.listeners)) {
        if (l.event == event.value() && l.webview == *target) {
          (void)emit_to_handler(app, l.webview, l.handler, value);
        }
      }
    }
    return answer(command, Json(nullptr));
  }
  unsupported_service(command, "event", name);
}

}  // namespace webshell::detail
