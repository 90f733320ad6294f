// The desktop platform of the window shell: Qt 6 Widgets, WebEngine and WebChannel. The
// application makes it with its own settings and hands it to build_application.
#pragma once

#include <filesystem>
#include <memory>

#include "webshell/backend.h"

namespace webshell {

struct DesktopSettings {
  // Where the web view keeps its local storage and cache; empty: <data home>/<application>/webview.
  std::filesystem::path profile_folder;
  // The web engine's own logging (its start-up report, GL and Chromium lines) on standard error;
  // without it only what the application and its pages write reaches the terminal.
  bool engine_logging = false;
};

std::unique_ptr<Backend> make_desktop_backend(DesktopSettings settings = {});

}  // namespace webshell
