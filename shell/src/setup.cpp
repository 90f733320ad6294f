// The set-up hook: the splash window with its two scripts, and the tray icon.
#include <optional>
#include <string>
#include <vector>

#include "shell.h"

namespace quillorant {

std::string version_script(std::string_view version) {
  static constexpr std::string_view head = "window.__APP_VERSION__ = '";
  static constexpr std::string_view tail =
      "'; (function(){\n"
      "                 var el=document.getElementById('ver');\n"
      "                 if(el) el.textContent='v'+window.__APP_VERSION__;\n"
      "              })();";
  std::string script;
  script.reserve(head.size() + version.size() + tail.size());
  script.append(head).append(version).append(tail);
  return script;
}

webshell::Status setup_application(webshell::App& app) {
  webshell::WindowConfig config;
  config.label = "splash";
  config.page = "splash.html";
  config.title = "Quillorant";
  config.decorations = false;
  config.resizable = false;
  config.width = 480.0;
  config.height = 340.0;
  config.center = true;
  auto splash = webshell::create_window(app, config);
  if (!splash) return splash.error();

  // The page may not have loaded yet; it fills the version itself in that case.
  (void)webshell::evaluate_script(splash.value(),
                                  version_script(webshell::package_version(app).to_string()));
  (void)webshell::evaluate_script(splash.value(), phase_script);

  if (auto main = webshell::get_window(app, "main")) (void)webshell::hide_window(*main);

  // First on the listener list: every choice, tray ones included, reaches it before the tray's.
  webshell::add_menu_listener(app, on_app_menu_event);

  auto open = webshell::new_menu_item(app, "open", "Open Quillorant", true, std::nullopt);
  if (!open) return open.error();
  auto quit = webshell::new_menu_item(app, "quit", "Quit", true, std::nullopt);
  if (!quit) return quit.error();
  auto tray_menu = webshell::build_menu_from_items(app, {open.value(), quit.value()});
  if (!tray_menu) return tray_menu.error();

  std::optional<webshell::Image> image;
  if (auto icon = webshell::default_window_icon(app)) image = webshell::Image::copy_of(*icon);
  auto tray = webshell::build_tray_icon(app, std::move(tray_menu.value()), on_tray_menu_event,
                                        std::move(image));
  if (!tray) return tray.error();
  return {};
}

}  // namespace quillorant
