// The permission definitions that the core services and the dialog and shell plug-ins publish.
//
// Every command of a namespace gets an `allow-<command>` and a `deny-<command>` definition. The
// default set of a core service allows what a page may use without further thought (queries,
// events, menus, paths...); whatever changes a window, a web view or the application's presence
// stays outside it and needs its own grant.
#include <string>
#include <string_view>
#include <vector>

#include "core/permissions.h"
#include "webshell/capabilities.h"

namespace webshell {
namespace {

struct NamespaceCommands {
  std::string_view name;
  std::vector<std::string_view> in_default;  // allowed by the namespace's default set
  std::vector<std::string_view> others;      // published, granted only by name
};

const std::vector<NamespaceCommands>& command_tables() {
  static const std::vector<NamespaceCommands> tables = {
      {"core:app",
       {"bundle_type", "identifier", "name", "shell_version", "version"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
        "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {}},
      {"core:webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_print", "webview_show"}},
      {"core:window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "theme", "title"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, {}},
      // Child processes are tied to programs by command scopes, so only `open` is a default.
      {"shell", {"open"}, {"execute", "kill", "spawn", "stdin_write"}},
  };
  return tables;
}

NamespaceManifest commands_namespace(const NamespaceCommands& table) {
  NamespaceManifest ns;
  detail::add_command_permissions(ns, table.in_default);
  detail::add_command_permissions(ns, table.others);
  PermissionSetDef defaults{"default", "", {}};
  for (std::string_view command : table.in_default) {
    defaults.permissions.push_back(detail::command_permission_id("allow", command));
  }
  ns.default_set = std::move(defaults);
  return ns;
}

}  // namespace

namespace detail {

std::string command_permission_id(std::string_view verb, std::string_view command) {
  std::string id(verb);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

void add_command_permissions(NamespaceManifest& ns, const std::vector<std::string_view>& commands) {
  for (std::string_view command : commands) {
    std::string allow = command_permission_id("allow", command);
    std::string deny = command_permission_id("deny", command);
    ns.permissions[allow] = PermissionDef{allow, {std::string(command)}, {}, std::nullopt, std::nullopt};
    ns.permissions[deny] = PermissionDef{deny, {}, {std::string(command)}, std::nullopt, std::nullopt};
  }
}

}  // namespace detail

std::map<std::string, NamespaceManifest> published_namespaces() {
  std::map<std::string, NamespaceManifest> namespaces;
  // `core` publishes no command of its own: its default set gathers the core services' ones.
  PermissionSetDef core_default{"default", "", {}};
  for (const NamespaceCommands& table : command_tables()) {
    namespaces[std::string(table.name)] = commands_namespace(table);
    if (table.name.starts_with("core:")) {
      core_default.permissions.push_back(std::string(table.name) + ":default");
    }
  }
  namespaces["core"].default_set = std::move(core_default);
  namespaces["fs"] = detail::fs_namespace();
  return namespaces;
}

}  // namespace webshell
