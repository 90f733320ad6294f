// Facts of the machine the window shell runs on, one implementation file per platform
// (host_posix.cpp, host_win.cpp), so that the logic that depends on them reads without #ifdef.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/paths.h"

namespace webshell::detail {

// Whether the machine's own paths are Windows paths (drive letters, "\" between names).
bool windows_host();

// Whether a text is read in Windows form, with "\" a separator beside "/". On Windows every text
// is. Elsewhere "\", ":" and a leading letter and colon are ordinary characters of a name; only a
// text that can be nothing but a Windows path (`windows_only_form`: a drive with its root, or "\"
// and a separator) is read in Windows form. Such a text names nothing on this machine and is only
// ever compared as text: no part of it, whatever follows the prefix, is taken as a path of this
// machine.
bool reads_as_windows_path(std::string_view text);

// The form of a join: the first text's (the first that is not empty). What follows it are names
// and paths below it, read in its form, so that off Windows a name such as "a:b", "C:x.txt" or
// "C:\x.txt" stays one name of the folder it is joined to.
bool join_in_windows_form(const std::vector<std::string>& texts);

// What the platform adds to a program's file name (".exe" on Windows).
extern const std::string_view kExecutableSuffix;

// The environment variable that names the user's home folder.
extern const char* const kHomeVariable;

// An environment variable's value as UTF-8; empty when it is not set.
std::string environment_text(const char* name);

// Whether the program runs with the system's highest rights (root), where Chromium's sandbox
// will not start.
bool runs_as_superuser();

using ::webshell::executable_path;

// A name as the platform's file names compare: Windows folds letter case, POSIX compares bytes.
std::string name_compare_form(std::string name);

}  // namespace webshell::detail
