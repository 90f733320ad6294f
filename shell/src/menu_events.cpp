// Menu and tray choices: navigation and quitting for the pages.
#include "shell.h"

namespace quillorant {

void on_app_menu_event(webshell::App& app, const webshell::MenuEvent& event) {
  if (event.id == "file_quit") {
    quit_application(app);
    return;
  }
  // Tray choices arrive here too; the pages ignore identifiers that name no screen.
  (void)webshell::emit_event(app, "nav", webshell::Json(event.id));
}

void on_tray_menu_event(webshell::App& app, const webshell::MenuEvent& event) {
  if (event.id == "open") {
    if (auto main = webshell::get_window(app, "main")) {
      (void)webshell::show_window(*main);
      (void)webshell::unminimize_window(*main);
      (void)webshell::focus_window(*main);
    }
  } else if (event.id == "quit") {
    // The close is vetoed and becomes a minimize; the exit posted after it ends the application.
    if (auto main = webshell::get_window(app, "main")) (void)webshell::close_window(*main);
    quit_application(app);
  }
}

}  // namespace quillorant
