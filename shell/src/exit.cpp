// The main window never closes; the companion program's processes end with the application.
#include "platform/platform.h"
#include "shell.h"

namespace quillorant {

void on_window_event(const webshell::Window& window, webshell::WindowEvent& event) {
  if (!event.is_close_requested()) return;
  if (window.label() != "main") return;
  // The pages keep running in it; the application ends only through a Quit choice.
  webshell::prevent_close(event);
  (void)webshell::minimize_window(window);
}

void on_run_event(webshell::App& app, webshell::RunEvent& event) {
  (void)app;
  if (event.is_exit()) kill_backend_tree();
}

void quit_application(webshell::App& app) {
  // The exit is asked for even when the pages could not be told.
  (void)webshell::emit_event(app, "app://quit", nullptr);
  webshell::exit_application(app, 0);
}

}  // namespace quillorant
