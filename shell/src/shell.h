// The application shell's handlers: plain functions registered with the window shell.
#pragma once

#include <string>
#include <string_view>

#include "webshell/app.h"

namespace quillorant {

// ---- set-up: splash window and tray icon ----------------------------------------------------

// The script that writes the version into the splash page.
std::string version_script(std::string_view version);
// Writes the phase text into the splash page; the "…" is U+2026.
inline constexpr std::string_view phase_script =
    "window.__SPLASH_PHASE__='Starting services\xE2\x80\xA6'; var p=document.getElementById('phase'); "
    "if(p) p.textContent=window.__SPLASH_PHASE__;";

webshell::Status setup_application(webshell::App& app);

// ---- commands ---------------------------------------------------------------------------------

bool dispatch_command(webshell::Command command);
// One line of the pages on standard output, tagged "[ql-debug] ".
void ql_debug_log(std::string_view line);

// ---- hand-over and the application menu -------------------------------------------------------

// True only when QL_START_IN_BACKGROUND reads exactly "1"; read afresh at every call.
bool start_in_background();
webshell::Status app_ready(webshell::App& app);
webshell::Status install_menu(webshell::App& app);

// ---- menu and tray choices --------------------------------------------------------------------

void on_app_menu_event(webshell::App& app, const webshell::MenuEvent& event);
void on_tray_menu_event(webshell::App& app, const webshell::MenuEvent& event);

// ---- main-window close and exit ----------------------------------------------------------------

void on_window_event(const webshell::Window& window, webshell::WindowEvent& event);
void on_run_event(webshell::App& app, webshell::RunEvent& event);
// Tells the pages with `app://quit` and asks for the exit with code 0: File › Quit, the tray's
// Quit and a request of the system to end the program all end this way.
void quit_application(webshell::App& app);

// ---- restore folder ---------------------------------------------------------------------------

// Opens the folder and everything below it to the file-system plug-in.
webshell::Status allow_restore_base(webshell::App& app, const std::string& dir);

}  // namespace quillorant
