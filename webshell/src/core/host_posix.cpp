#include "core/host.h"

#include <unistd.h>

#include <cstdlib>

#include "core/path_text.h"

namespace webshell::detail {

bool windows_host() { return false; }

bool reads_as_windows_path(std::string_view text) { return windows_only_form(text); }

bool join_in_windows_form(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (!text.empty()) return reads_as_windows_path(text);
  }
  return false;
}

const std::string_view kExecutableSuffix = "";
const char* const kHomeVariable = "HOME";

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool runs_as_superuser() { return ::geteuid() == 0; }

std::string name_compare_form(std::string name) { return name; }

}  // namespace webshell::detail

std::filesystem::path webshell::executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}
