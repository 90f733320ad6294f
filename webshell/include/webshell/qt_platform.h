// The desktop platform of the window shell: Qt 6 Widgets, WebEngine and WebChannel. Defined by
// the webshell_qt library; a program that links it passes this to build_application.
#pragma once

#include <memory>

#include "webshell/backend.h"

namespace webshell {

std::unique_ptr<Backend> make_qt_backend();

}  // namespace webshell
