// Which addresses the desktop may be asked to open for a page. The shell plug-in's `open` and a
// window refusing to leave the application's pages go by the same rule.
#pragma once

#include <string_view>

namespace webshell {

// http, https, mailto and tel addresses without control characters.
bool openable_externally(std::string_view url);

}  // namespace webshell
