// Paths as text, in Windows or POSIX form, whatever the machine we run on: the pages hand us
// Windows paths ("D:\Restore") as well as native ones, and both must split and join sensibly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::detail {

struct PathText {
  bool windows = false;  // Windows form: drive letters and UNC roots, "\" between parts
  // "" (relative), "/" (POSIX root), "C:\" (drive root), "C:" (drive-relative),
  // "\\server\share\" (UNC root), "\" (root of the current drive)
  std::string root;
  std::vector<std::string> parts;
};

// Splits at "\" and "/" (Windows form) or at "/" (POSIX form); empty parts are dropped, "." and
// ".." kept. A leading verbatim prefix (\\?\C:\, \\?\UNC\server\share) is taken as the plain form.
PathText split_path(std::string_view text, bool windows);
// Resolves "." and ".." without looking at the disk; ".." above a root is dropped.
void normalize_parts(PathText& path);
// The text form, with the form's own separator; "." for an empty relative path.
std::string format_path(const PathText& path);
bool is_absolute_path(const PathText& path);

// Paths and the UTF-8 texts that pages send and receive. std::filesystem's narrow texts are in
// the ANSI code page on Windows, which would mangle any name outside it: these never are.
std::filesystem::path path_of(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace webshell::detail
