// The one entry point for page calls: envelope, access check, and the route to a core service,
// a plug-in or the application's command handler.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/envelope.h"
#include "core/json_text.h"
#include "core/reply_slot.h"

namespace webshell {
namespace detail {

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

Outcome not_found(const Command& command) {
  return Outcome::failure("Command " + command.name() + " not found");
}

void route_guarded(App& app, Command& command, const CommandScopes& scopes) {
  const std::string_view rest = std::string_view(command.name()).substr(7);  // after "plugin:"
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
      plugin->handle(command, name, scopes);
      return;
    }
  }
  reply_command(command, not_found(command));
}

// The handler owns the command; the router keeps the reply slot until the handler returns, so a
// name it does not handle is answered "not found" rather than "dropped".
void route_to_handler(App& app, Command command) {
  if (!app.command_handler) return reply_command(command, not_found(command));
  const std::shared_ptr<ReplySlot> slot = reply_slot(command);
  const Outcome unhandled = not_found(command);
  bool handled = false;
  try {
    handled = app.command_handler(std::move(command));
  } catch (const std::exception& e) {
    slot->answer(Outcome::failure(std::string("command failed: ") + e.what()));
  }
  if (!handled) slot->answer(unhandled);
}

}  // namespace

void route_command(App& app, const CallerInfo& caller, std::string name, Payload payload,
                   Json bytes_args, Command::Responder respond, UnreadableArgs unreadable) {
  Command command(app, std::move(name), std::move(payload), caller, std::move(respond),
                  std::move(bytes_args), std::move(unreadable));
  try {
    const AccessDecision decision = app.manifest.access.check(command.name(), caller);
    if (!decision.allowed) return reply_command(command, Outcome::failure(decision.refusal));
    if (command.name().starts_with("plugin:")) {
      route_guarded(app, command, decision.scopes);
    } else {
      route_to_handler(app, std::move(command));
    }
  } catch (const std::exception& e) {
    reply_command(command, Outcome::failure(std::string("command failed: ") + e.what()));
  }
  // A command still held here and unanswered is rejected as its slot goes, unless a plug-in took
  // it over to answer later.
}

}  // namespace detail

namespace {

Status send_reply(App& app, const std::string& page, const Json& id, const Outcome& outcome) {
  Json message = {{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}, {"value", outcome.value}};
  return app.backend->send_to_page(page, detail::to_page_text(message));
}

}  // namespace

// Called from the platform's message channel, where an exception would end the program: none
// leaves, and a call with a readable id is answered exactly once whatever fails on the way.
void page_message(App& app, const CallerInfo& caller, std::string_view message) {
  std::optional<detail::Envelope> read;
  try {
    read = detail::read_envelope(message);
  } catch (const std::exception&) {
    return;  // not even the id can be trusted
  }
  detail::Envelope& envelope = *read;
  if (!envelope.id) return;  // without a numeric id there is no call to answer
  const std::string page = caller.page_label();
  const Json id = *envelope.id;
  App* target = &app;
  const auto answer = std::make_shared<detail::ReplySlot>(
      envelope.cmd, [target, page, id](Outcome outcome) { (void)send_reply(*target, page, id, outcome); });
  try {
    if (envelope.refusal) return answer->answer(Outcome::failure(*envelope.refusal));
    detail::route_command(
        app, caller, std::move(envelope.cmd), std::move(envelope.payload), Json::object(),
        [answer](Outcome outcome) { answer->answer(std::move(outcome)); },
        std::move(envelope.unreadable));
  } catch (const std::exception& e) {
    answer->answer(Outcome::failure(std::string("command failed: ") + e.what()));
  }
}

void page_bytes_call(App& app, const CallerInfo& caller, std::string cmd, Json args, Payload bytes,
                     Command::Responder respond) {
  if (!args.is_object()) args = Json::object();
  detail::route_command(app, caller, std::move(cmd), std::move(bytes), std::move(args),
                        std::move(respond), {});
}

}  // namespace webshell
