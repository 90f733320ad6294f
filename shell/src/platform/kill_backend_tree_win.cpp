// Ends the companion program's processes with taskkill, started without a console window and
// not waited for.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/taskkill_win.h"
#include "webshell/paths.h"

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
  const std::wstring path = webshell::executable_path().wstring();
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

// An inheritable copy of one of our standard handles, or none when we have none.
HANDLE inheritable_copy(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

namespace windows {

std::vector<std::wstring> taskkill_folders() {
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
  return folders;
}

std::wstring first_file_in(const std::vector<std::wstring>& folders, const std::wstring& file) {
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = join(folder, file.c_str());
    if (is_file(candidate)) return candidate;
  }
  return {};
}

std::wstring taskkill_command_line(const std::wstring& program) {
  return L"\"" + program + L"\" /F /IM quillorant-backend.exe /T";
}

}  // namespace windows

void windows::start_taskkill_from(const std::vector<std::wstring>& folders) {
  const std::wstring program = windows::first_file_in(folders, L"taskkill.exe");
  if (program.empty()) return;  // nothing to start: the exit goes on regardless
  std::wstring command_line = windows::taskkill_command_line(program);

  // taskkill writes to our own standard output and error, and inherits nothing else of ours:
  // inheritable copies of the three handles, named as the only ones to inherit.
  std::vector<HANDLE> inherited;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inheritable_copy(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = inheritable_copy(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = inheritable_copy(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError})
    if (h != nullptr) inherited.push_back(h);

  std::vector<unsigned char> storage;
  DWORD flags = CREATE_NO_WINDOW;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                      startup.lpAttributeList != nullptr, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &started);
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
  for (HANDLE h : inherited) CloseHandle(h);
  if (!created) return;
  // taskkill runs on by itself; nothing reads its outcome.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

void kill_backend_tree() { windows::start_taskkill_from(windows::taskkill_folders()); }

}  // namespace quillorant
