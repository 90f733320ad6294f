// Process entry of the Quillorant program.
#include <cstdio>
#include <exception>
#include <memory>

#include "manifest/context.h"
#include "platform/platform.h"
#include "startup.h"
#include "webshell/qt_platform.h"

namespace {

std::unique_ptr<webshell::Backend> desktop_backend() { return webshell::make_qt_backend(); }

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto args = quillorant::program_arguments(argc, argv);
    quillorant::StartupParts parts;
    parts.build_context = quillorant::build_app_context;
    parts.make_backend = desktop_backend;
    return quillorant::shell_main(args, parts);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillorant: %s\n", error.what());
    return 101;
  }
}
