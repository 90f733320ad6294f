// Paths as text, in Windows or POSIX form, whatever the machine we run on: the pages hand us
// Windows paths ("D:\Restore") as well as native ones, and both must split and join sensibly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/paths.h"

namespace webshell::detail {

struct PathText {
  bool windows = false;  // Windows form: drive letters and UNC roots, "\" between parts
  // "" (relative), "/" (POSIX root), "C:\" (drive root), "C:" (drive-relative),
  // "\\server\share\" (UNC root), "\\?\name\" (device root), "\" (root of the current drive)
  std::string root;
  std::vector<std::string> parts;
};

// Whether a text begins with a drive ("D:"), with or without its root.
bool begins_with_drive(std::string_view text);
// Whether a text can only be a Windows path: an absolute Windows path that no POSIX path is, a
// drive with its root ("D:\", "D:/") or a "\" before a separator ("\\server", "\/server"). A
// bare drive ("D:", "a:b") is not among them, nor is "//server": on POSIX the first is a name and
// the second a folder of this machine.
bool windows_only_form(std::string_view text);

// Splits at "\" and "/" (Windows form) or at "/" (POSIX form); empty parts are dropped, "." and
// ".." kept. Two separators at the start begin a network root; a verbatim or device prefix
// (\\?\, \\.\) before a drive or UNC\ is taken as the plain form, before anything else it stays a
// root of its own.
PathText split_path(std::string_view text, bool windows);
// Resolves "." and ".." without looking at the disk; ".." above a root is dropped.
void normalize_parts(PathText& path);
// The text form, with the form's own separator; "." for an empty relative path. A relative path
// whose text would read as a root ("C:x" in Windows form, "C:\x" and "\\x" in POSIX form) is
// written after "./", so that it splits back into the same root and parts.
std::string format_path(const PathText& path);
bool is_absolute_path(const PathText& path);

// The texts joined in one form, each after the one before it: a text with a root of its own
// starts again from that root ("\x" after a drive keeps the drive), the others add their parts;
// "." and ".." are resolved on the text.
PathText joined_path(const std::vector<std::string>& texts, bool windows);

// Paths and the UTF-8 texts that pages send and receive. std::filesystem's narrow texts are in
// the ANSI code page on Windows, which would mangle any name outside it: these never are.
std::filesystem::path path_of(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace webshell::detail
