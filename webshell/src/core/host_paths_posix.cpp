#include <cctype>

#include "core/host_paths.h"

namespace webshell::detail {

bool windows_host() { return false; }

bool reads_as_windows_path(std::string_view text) {
  const bool drive =
      text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
  return drive || text.starts_with("\\\\");
}

}  // namespace webshell::detail
