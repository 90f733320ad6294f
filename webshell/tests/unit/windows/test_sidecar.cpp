// A sidecar for the Windows tests of the shell plug-in; what it does is its first argument's.
//   lines <text>        "out <text>" on stdout, "err <QL_TEST_VALUE>" on stderr, "last", exit 3
//   grandchild <file>   starts itself with "sleep", writes that child's id into <file>, sleeps
//   sleep               sleeps for 30 s
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

void put(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"lines" && argc > 2) {
    wchar_t value[256] = {};
    GetEnvironmentVariableW(L"QL_TEST_VALUE", value, 256);
    put(STD_OUTPUT_HANDLE, "out " + utf8(argv[2]) + "\r\n");
    put(STD_ERROR_HANDLE, "err " + utf8(value) + "\n");
    put(STD_OUTPUT_HANDLE, "last");
    return 3;
  }
  if (mode == L"grandchild" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) return 1;
    const std::string id = std::to_string(started.dwProcessId);
    // Written under another name first, so that the test never reads a file not yet filled.
    const std::wstring part = std::wstring(argv[2]) + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(part.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    Sleep(30000);
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(30000);
    return 0;
  }
  return 2;
}
