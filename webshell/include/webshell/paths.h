// Path rules that the window shell and the programs built on it share, so that both read a text
// alike.
#pragma once

#include <filesystem>
#include <string_view>

namespace webshell {

// Whether a text is an absolute path in Windows form, "\" and "/" both separators: a drive with its
// root ("D:\", "D:/") or a network or verbatim prefix ("\\server", "//server", "\\?\"). A bare
// drive ("D:", "D:x") is relative to that drive's current folder, so it is not. The answer is the
// same on every machine.
bool is_windows_absolute_path(std::string_view text);

// The running program's own file; empty when the system cannot say.
std::filesystem::path executable_path();

}  // namespace webshell
