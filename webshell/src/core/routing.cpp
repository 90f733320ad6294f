// The one entry point for page calls: envelope, access check, and the route to a core service,
// a plug-in or the application's command handler.
#include <array>
#include <memory>
#include <string>

#include "core/app_state.h"

namespace webshell {
namespace detail {

Outcome not_supported(std::string_view ns, std::string_view name) {
  return Outcome::failure("plugin:" + std::string(ns) + "|" + std::string(name) +
                          " is not supported by this window shell");
}

void unsupported_service(Command& command, std::string_view ns, std::string_view name) {
  reply_command(command, not_supported(ns, name));
}

namespace {

using Service = void (*)(Command&, std::string_view);

void menu_service(Command& c, std::string_view n) { unsupported_service(c, "menu", n); }
void tray_service(Command& c, std::string_view n) { unsupported_service(c, "tray", n); }
void image_service(Command& c, std::string_view n) { unsupported_service(c, "image", n); }
void resources_service(Command& c, std::string_view n) { unsupported_service(c, "resources", n); }

struct CoreService {
  std::string_view ns;
  Service serve;
};
constexpr std::array<CoreService, 9> kCoreServices{{
    {"app", app_service},
    {"event", event_service},
    {"path", path_service},
    {"window", window_service},
    {"webview", webview_service},
    {"menu", menu_service},
    {"tray", tray_service},
    {"image", image_service},
    {"resources", resources_service},
}};

void route_guarded(App& app, Command& command) {
  const std::string& key = command.name();
  AccessDecision decision = app.manifest.access.check(key, command.caller());
  if (!decision.allowed) {
    std::string refusal =
        decision.refusal.empty() ? "Command " + key + " not allowed by ACL" : decision.refusal;
    reply_command(command, Outcome::failure(refusal));
    return;
  }
  const std::string_view rest = std::string_view(key).substr(7);  // after "plugin:"
  const auto bar = rest.find('|');
  const std::string_view ns = rest.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  for (const CoreService& service : kCoreServices) {
    if (service.ns == ns) {
      service.serve(command, name);
      return;
    }
  }
  for (auto& plugin : app.plugins) {
    if (plugin->name() == ns) {
      plugin->handle(command, name, decision.scopes);
      return;
    }
  }
  reply_command(command, Outcome::failure("Command " + key + " not found"));
}

// The application's handler takes the command by value: its answer (or the rejection of a dropped
// command) is held until the handler returns, so that an unhandled name is answered "not found"
// and nothing twice.
struct HandlerCall {
  Command::Responder respond;
  bool dispatching = true;
  std::optional<Outcome> answer;
  std::optional<Outcome> dropped;
};

void route_to_handler(App& app, Command command) {
  const std::string name = command.name();
  if (!app.command_handler) {
    reply_command(command, Outcome::failure("Command " + name + " not found"));
    return;
  }
  auto call = std::make_shared<HandlerCall>();
  auto original = std::make_shared<Command>(std::move(command));
  call->respond = [original](Outcome outcome) { reply_command(*original, std::move(outcome)); };
  Command held(original->app(), original->name(), original->payload(), original->caller(),
               [call](Outcome outcome) {
                 if (!call->dispatching) {
                   call->respond(std::move(outcome));
                 } else if (dropping_unanswered()) {
                   call->dropped = std::move(outcome);
                 } else if (!call->answer) {
                   call->answer = std::move(outcome);
                 }
               },
               original->bytes_args());

  bool handled = false;
  try {
    handled = app.command_handler(std::move(held));
  } catch (const std::exception& e) {
    if (!call->answer) call->answer = Outcome::failure(std::string("command failed: ") + e.what());
    handled = true;
  }
  call->dispatching = false;
  if (call->answer) {
    call->respond(std::move(*call->answer));
  } else if (!handled) {
    call->respond(Outcome::failure("Command " + name + " not found"));
  } else if (call->dropped) {
    call->respond(std::move(*call->dropped));
  }
  // Otherwise the handler kept the command and answers it later, straight to the page.
}

}  // namespace

void route_command(App& app, const CallerInfo& caller, std::string name, Payload payload,
                   Json bytes_args, Command::Responder respond) {
  Command command(app, std::move(name), std::move(payload), caller, std::move(respond),
                  std::move(bytes_args));
  try {
    if (command.name().starts_with("plugin:")) {
      route_guarded(app, command);
    } else {
      route_to_handler(app, std::move(command));
    }
  } catch (const std::exception& e) {
    reply_command(command, Outcome::failure(std::string("command failed: ") + e.what()));
  }
  // A command still unanswered here is rejected by its destructor unless a plug-in took it over.
}

}  // namespace detail

namespace {

Status send_reply(App& app, const std::string& webview, const Json& id, const Outcome& outcome) {
  Json message = {{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}, {"value", outcome.value}};
  return app.backend->send_to_page(webview, detail::to_page_text(message));
}

std::string page_of(const CallerInfo& caller) {
  return caller.webview_label.empty() ? caller.window_label : caller.webview_label;
}

}  // namespace

void page_message(App& app, const CallerInfo& caller, std::string_view message) {
  Json envelope = Json::parse(message, nullptr, false);
  // Without a numeric id there is no call to answer.
  if (envelope.is_discarded() || !envelope.is_object()) return;
  auto id_it = envelope.find("id");
  if (id_it == envelope.end() || !id_it->is_number()) return;
  const Json id = *id_it;
  const std::string webview = page_of(caller);
  auto cmd_it = envelope.find("cmd");
  if (cmd_it == envelope.end() || !cmd_it->is_string() || cmd_it->get<std::string>().empty()) {
    (void)send_reply(app, webview, id,
                     Outcome::failure("invalid IPC message: `cmd` must be a command name"));
    return;
  }
  Json payload = Json::object();
  if (auto it = envelope.find("payload"); it != envelope.end()) payload = *it;
  App* target = &app;
  detail::route_command(app, caller, cmd_it->get<std::string>(), std::move(payload),
                        Json::object(), [target, webview, id](Outcome outcome) {
                          (void)send_reply(*target, webview, id, outcome);
                        });
}

void page_bytes_call(App& app, const CallerInfo& caller, std::string cmd, Json args, Bytes bytes,
                     Command::Responder respond) {
  if (!args.is_object()) args = Json::object();
  detail::route_command(app, caller, std::move(cmd), std::move(bytes), std::move(args),
                        std::move(respond));
}

}  // namespace webshell
