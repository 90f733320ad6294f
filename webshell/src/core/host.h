// Facts of the machine the window shell runs on, one implementation file per platform
// (host_posix.cpp, host_win.cpp), so that the logic that depends on them reads without #ifdef.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace webshell::detail {

// Windows paths ("D:\x", "\\server\share") are this machine's own.
extern const bool kWindowsHost;

// What the platform adds to a program's file name (".exe" on Windows).
extern const std::string_view kExecutableSuffix;

// The environment variable that names the user's home folder.
extern const char* const kHomeVariable;

// An environment variable's value as UTF-8; empty when it is not set.
std::string environment_text(const char* name);

// The running program's own file; empty when the system cannot say.
std::filesystem::path executable_path();

// A name as the platform's file names compare: Windows folds letter case, POSIX compares bytes.
std::string name_compare_form(std::string name);

}  // namespace webshell::detail
