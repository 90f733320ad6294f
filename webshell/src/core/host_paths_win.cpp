#include "core/host_paths.h"

namespace webshell::detail {

bool windows_host() { return true; }

bool reads_as_windows_path(std::string_view) { return true; }

}  // namespace webshell::detail
