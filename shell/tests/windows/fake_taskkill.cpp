// Stands in for taskkill.exe beside the Windows platform tests: writes its command line to the
// file that QL_FAKE_TASKKILL_RECORD names, and a line to its standard output.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t record[MAX_PATH];
  if (GetEnvironmentVariableW(L"QL_FAKE_TASKKILL_RECORD", record, MAX_PATH) == 0) return 0;
  const wchar_t* line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  // Written under another name first, so that the test never reads half a record.
  std::wstring part = std::wstring(record) + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char said[] = "fake taskkill ran\n";
  if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, said, sizeof said - 1, &written, nullptr);
  MoveFileExW(part.c_str(), record, MOVEFILE_REPLACE_EXISTING);
  return 0;
}
