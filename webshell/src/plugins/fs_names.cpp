#include "plugins/fs_names.h"

#include <array>

#include "core/host.h"
#include "core/path_text.h"

namespace webshell::detail {

namespace {

// "CON" and "con.txt" alike: the part before the first dot, in any letter case.
bool names_a_device(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kDevices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view device : kDevices) {
    if (stem == device) return true;
  }
  // COM1 to COM9, LPT1 to LPT9.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

std::string shown(char c) {
  if (static_cast<unsigned char>(c) < 0x20) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("U+00") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF];
  }
  // A double quote between double quotes would read as their end.
  return c == '"' ? std::string("'\"'") : std::string("\"") + c + "\"";
}

}  // namespace

std::optional<std::string> windows_name_refusal(std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return "the disk refuses the character " + shown(c) + " in the name " + quoted;
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "the disk refuses the character " + shown(name.back()) + " at the end of the name " + quoted;
  }
  if (names_a_device(name)) {
    return "the disk refuses the name " + quoted + ": " + std::string(name.substr(0, name.find('.'))) +
           " names a device";
  }
  return std::nullopt;
}

std::optional<std::string> refused_name(std::string_view path) {
  if (!windows_host()) return std::nullopt;
  // The root ("C:\", "\\server\share\") is no name; no folder of a Windows disk has such a
  // name either, so every name of the path can be checked.
  for (const std::string& name : split_path(path, true).parts) {
    if (name == "." || name == "..") continue;
    if (auto refusal = windows_name_refusal(name)) return refusal;
  }
  return std::nullopt;
}

}  // namespace webshell::detail
