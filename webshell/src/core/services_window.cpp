// Core services: the granted window and web-view queries.
#include "core/app_state.h"
#include "core/json_text.h"

namespace webshell::detail {

namespace {

// The window a query is about: the payload's `label` when it names one, else the caller's own.
Result<std::string> target_label(const Command& command) {
  auto label = arg_optional_string(command, "label");
  if (!label) return label.error();
  if (label.value()) return *label.value();
  return command.caller().window_label;
}

Json physical_size(double width, double height, double scale) {
  return {{"width", static_cast<std::int64_t>(width * scale + 0.5)},
          {"height", static_cast<std::int64_t>(height * scale + 0.5)}};
}

Json physical_position(double x, double y, double scale) {
  return {{"x", static_cast<std::int64_t>(x * scale)}, {"y", static_cast<std::int64_t>(y * scale)}};
}

std::optional<Json> window_query(std::string_view name, const WindowState& s) {
  if (name == "title") return Json(s.title);
  if (name == "inner_size" || name == "outer_size") {
    return physical_size(s.inner_width, s.inner_height, s.scale_factor);
  }
  if (name == "inner_position" || name == "outer_position") {
    return physical_position(s.x, s.y, s.scale_factor);
  }
  if (name == "scale_factor") return Json(s.scale_factor);
  if (name == "is_visible") return Json(s.visible);
  if (name == "is_minimized") return Json(s.minimized);
  if (name == "is_maximized") return Json(s.maximized);
  if (name == "is_focused") return Json(s.focused);
  if (name == "is_decorated") return Json(s.decorated);
  if (name == "is_resizable" || name == "is_maximizable") return Json(s.resizable);
  if (name == "is_minimizable" || name == "is_closable" || name == "is_enabled") return Json(true);
  if (name == "is_always_on_top" || name == "is_fullscreen") return Json(false);
  if (name == "theme") return Json(nullptr);  // the platform's theme is not tracked
  return std::nullopt;
}

void reply_state(Command& command, std::string_view ns, std::string_view name) {
  auto label = target_label(command);
  if (!label) return reply_command(command, Outcome::failure(label.error().message));
  App& app = command.app();
  if (!app.has_window(label.value())) {
    return reply_command(command, Outcome::failure("window not found: " + label.value()));
  }
  auto state = app.backend->window_state(label.value());
  if (!state) return reply_command(command, Outcome::failure("window not found: " + label.value()));
  if (ns == "webview") {
    if (name == "webview_size") {
      return reply_command(command, Outcome::success(physical_size(
                                        state->inner_width, state->inner_height, state->scale_factor)));
    }
    return reply_command(command, Outcome::success(Json{{"x", 0}, {"y", 0}}));
  }
  auto value = window_query(name, *state);
  if (!value) return unsupported_service(command, ns, name);
  reply_command(command, Outcome::success(std::move(*value)));
}

}  // namespace

void window_service(Command& command, std::string_view name) {
  if (name == "get_all_windows") {
    return reply_command(command, Outcome::success(Json(command.app().windows)));
  }
  WindowState probe;
  if (window_query(name, probe)) return reply_state(command, "window", name);
  unsupported_service(command, "window", name);
}

void webview_service(Command& command, std::string_view name) {
  if (name == "get_all_webviews") {
    Json list = Json::array();
    for (const auto& label : command.app().windows) {
      list.push_back({{"label", label}, {"windowLabel", label}});
    }
    return reply_command(command, Outcome::success(std::move(list)));
  }
  if (name == "webview_size" || name == "webview_position") {
    return reply_state(command, "webview", name);
  }
  unsupported_service(command, "webview", name);
}

}  // namespace webshell::detail
