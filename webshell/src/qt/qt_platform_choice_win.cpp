#include "qt/qt_platform_choice.h"

namespace webshell::qt {

// The Windows plug-in does not depend on a display server being reachable.
QByteArray platforms_with_last_resort() { return {}; }

}  // namespace webshell::qt
