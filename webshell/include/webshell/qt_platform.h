// The desktop platform of the window shell: Qt 6 Widgets, WebEngine and WebChannel. Defined by
// the webshell_qt library; a program that links it passes this to build_application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "webshell/backend.h"

namespace webshell {

// What the application tells the desktop platform.
struct QtSettings {
  // Where the web view keeps its local storage and cache; empty: <data home>/<application>/webview.
  std::filesystem::path profile_folder;
  // The web engine's own logging (its start-up report, GL and Chromium lines) on standard error;
  // without it only what the application and its pages write reaches the terminal.
  bool engine_logging = false;
  // What one page's byte socket may hold in memory at once, for bodies that cannot be staged on
  // the disk they are bound for; 0: the platform's own bound (2 GiB).
  std::uint64_t bytes_held_limit = 0;
  // Streamed bodies staged in named files even where the disk could hold files without a name, as
  // disks without them are served (for benchmarks and tests that compare the two).
  bool named_staging = false;
};

std::unique_ptr<Backend> make_qt_backend(QtSettings settings = {});

}  // namespace webshell
