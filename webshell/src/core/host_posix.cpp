#include "core/host.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace webshell::detail {

bool windows_host() { return false; }

bool reads_as_windows_path(std::string_view text) {
  const bool drive =
      text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
  return drive || text.starts_with("\\\\");
}

const std::string_view kExecutableSuffix = "";
const char* const kHomeVariable = "HOME";

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool runs_as_superuser() { return ::geteuid() == 0; }

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::string name_compare_form(std::string name) { return name; }

}  // namespace webshell::detail
