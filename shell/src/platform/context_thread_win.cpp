#include <windows.h>

#include "platform/platform.h"

namespace quillorant {
namespace {

struct Start {
  const wchar_t* name;
  void (*work)(void*);
  void* arg;
};

// Thread names came with Windows 10 1607 and are not in every SDK's headers: looked up at run time.
void name_this_thread(const wchar_t* name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto describe = kernel ? reinterpret_cast<Describe>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                               : nullptr;
  if (describe) describe(GetCurrentThread(), name);
}

DWORD WINAPI thread_main(void* raw) {
  const Start& start = *static_cast<Start*>(raw);
  name_this_thread(start.name);
  start.work(start.arg);
  return 0;
}

std::wstring widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  return wide;
}

std::string message_of(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = text ? text : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

std::optional<std::string> run_on_own_thread(std::size_t stack_size, const char* name, void (*work)(void*),
                                             void* arg) {
  const std::wstring wide_name = widen(name);
  Start start{wide_name.c_str(), work, arg};
  // The stack is reserved at that size, not only committed.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return message_of(GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::nullopt;
}

}  // namespace quillorant
