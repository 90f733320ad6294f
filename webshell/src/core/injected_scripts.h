// Page scripts bundled from webshell/js/src/inject/<name>.ts at build time.
#pragma once

#include <string_view>

namespace webshell {

// The bundled script for the file stem `name`, or an empty view when there is none.
std::string_view injected_script(std::string_view name);

}  // namespace webshell
