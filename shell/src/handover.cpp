// The hand-over from the splash window to the main window once the pages have booted.
#include "platform/platform.h"
#include "shell.h"

namespace quillorant {

bool start_in_background() {
  const auto value = get_env_text("QL_START_IN_BACKGROUND");
  return value && *value == "1";
}

webshell::Status app_ready(webshell::App& app) {
  const auto main = webshell::get_window(app, "main");
  const auto splash = webshell::get_window(app, "splash");
  const bool background = start_in_background();

  // Without its menu the main window is not shown: a failure leaves the boot state as it was.
  if (auto installed = install_menu(app); !installed) return installed;

  if (!background && main) {
    (void)webshell::show_window(*main);
    (void)webshell::focus_window(*main);
  }
  if (splash) (void)webshell::close_window(*splash);
  return {};
}

}  // namespace quillorant
