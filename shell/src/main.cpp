// Process entry of the Quillorant program.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <exception>
#include <memory>

#include "manifest/context.h"
#include "platform/platform.h"
#include "startup.h"
#include "webshell/qt_platform.h"

int main(int argc, char** argv) {
  try {
    const auto args = quillorant::program_arguments(argc, argv);
    webshell::QtSettings desktop;
    // The web view's data folder can be moved (the end-to-end tests give each run its own).
    if (auto folder = quillorant::get_env_text("QL_WEB_PROFILE_DIR")) desktop.profile_folder = *folder;
    desktop.engine_logging = quillorant::has_verbose_argument(args);
    // Tests and benchmarks lower what a page's bytes may take in memory, and stage bodies in named
    // files as disks without unnamed ones are served.
    if (auto limit = quillorant::get_env_text("QL_BYTES_HELD_LIMIT")) {
      desktop.bytes_held_limit = std::strtoull(limit->c_str(), nullptr, 10);
    }
    desktop.named_staging = quillorant::get_env_text("QL_NAMED_STAGING") == std::optional<std::string>("1");
    quillorant::StartupSeams seams;
    seams.build_context = quillorant::build_app_context;
    seams.make_backend = [desktop] { return webshell::make_qt_backend(desktop); };
    return quillorant::shell_main(args, seams);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillorant: %s\n", error.what());
    return 101;
  }
}
