#include "core/external_address.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace webshell {

bool openable_externally(std::string_view url) {
  std::string lower(url.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool scheme = lower.starts_with("http://") || lower.starts_with("https://") ||
                      lower.starts_with("mailto:") || lower.starts_with("tel:");
  const bool clean = std::none_of(url.begin(), url.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f;
  });
  return scheme && clean;
}

}  // namespace webshell
