#include <windows.h>

#include <cstdlib>

#include "support.h"

namespace quillorant::test {

// _putenv_s changes the C library's copy and the process's own environment block together; an
// empty value removes the variable.
void put_env(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

std::string current_thread_name() {
  using Read = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto read =
      kernel ? reinterpret_cast<Read>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription"))) : nullptr;
  wchar_t* name = nullptr;
  if (!read || FAILED(read(GetCurrentThread(), &name)) || name == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
  LocalFree(name);
  return text;
}

}  // namespace quillorant::test
