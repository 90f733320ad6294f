// Ends the companion program's processes with taskkill, started without a console window and
// not waited for.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillorant {
namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring join(std::wstring folder, const wchar_t* file) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder + file;
}

std::wstring module_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring system_folder(UINT (WINAPI *query)(LPWSTR, UINT)) {
  std::wstring path(MAX_PATH, L'\0');
  const UINT length = query(path.data(), static_cast<UINT>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

std::wstring environment_path() {
  const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), needed);
  if (length == 0 || length >= needed) return {};
  value.resize(length);
  return value;
}

// The program's own folder, the system folder, the Windows folder, then PATH in its order. The
// working folder is not searched unless PATH names it.
std::wstring find_taskkill() {
  constexpr const wchar_t* file = L"taskkill.exe";
  std::vector<std::wstring> folders{module_folder(), system_folder(GetSystemDirectoryW),
                                    system_folder(GetWindowsDirectoryW)};
  const std::wstring path = environment_path();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty()) folders.push_back(std::move(folder));
    start = end + 1;
  }
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = join(folder, file);
    if (is_file(candidate)) return candidate;
  }
  return {};
}

}  // namespace

void kill_backend_tree() {
  const std::wstring program = find_taskkill();
  if (program.empty()) return;  // nothing to start: the exit goes on regardless
  std::wstring command_line = L"\"" + program + L"\" /F /IM quillorant-backend.exe /T";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    return;
  }
  // taskkill runs on by itself; nothing reads its outcome.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

}  // namespace quillorant
