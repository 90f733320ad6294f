#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

namespace quillorant {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  // The platform's usual splitting: blanks separate, double quotes group and are removed.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    // An unpaired surrogate becomes U+FFFD, so such an argument is never "-m".
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return args;
}

}  // namespace quillorant
