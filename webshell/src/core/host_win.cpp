#include <windows.h>

#include "core/host.h"
#include "core/windows_text.h"

namespace webshell::detail {

bool windows_host() { return true; }

bool reads_as_windows_path(std::string_view) { return true; }

bool join_in_windows_form(const std::vector<std::string>&) { return true; }

const std::string_view kExecutableSuffix = ".exe";
const char* const kHomeVariable = "USERPROFILE";

// From the wide environment: the C library's narrow copy is in the ANSI code page.
std::string environment_text(const char* name) {
  const std::wstring wide_name = widen(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length >= needed) return {};
  value.resize(length);
  return narrow(value);
}

// Chromium's sandbox runs for administrators on Windows too.
bool runs_as_superuser() { return false; }

// File names compare without regard to case, by the system's upper-case table, as NTFS does.
std::string name_compare_form(std::string name) {
  std::wstring wide = widen(name);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return narrow(wide);
}

}  // namespace webshell::detail

// A name longer than the buffer comes back cut short and with the buffer's full length: then try
// a larger one.
std::filesystem::path webshell::executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}
