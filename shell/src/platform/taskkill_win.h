// The pieces of kill_backend_tree on Windows, apart so that tests can check each one.
#pragma once

#include <string>
#include <vector>

namespace quillorant::windows {

// Where taskkill.exe is looked for, in order: the program's own folder, the system folder, the
// Windows folder, then each folder of PATH as PATH gives them. Never the working folder, unless
// PATH names it.
std::vector<std::wstring> taskkill_folders();

// The first of the folders that holds the file, as a full path; empty when none does.
std::wstring first_file_in(const std::vector<std::wstring>& folders, const std::wstring& file);

// The command line taskkill is started with: the program quoted, then /F /IM
// quillorant-backend.exe /T.
std::wstring taskkill_command_line(const std::wstring& program);

// kill_backend_tree with the folders given: starts the first taskkill.exe among them, or nothing
// when none holds one. A start that fails is ignored.
void start_taskkill_from(const std::vector<std::wstring>& folders);

}  // namespace quillorant::windows
