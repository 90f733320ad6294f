// Which Qt platform plug-ins the application object is started on. A desktop that cannot be
// reached makes Qt stop the process outright; with a last resort behind the desktop's plug-in Qt
// starts, and the window shell can report the failure itself.
#pragma once

#include <QByteArray>

namespace webshell::qt {

inline constexpr char last_resort_platform[] = "offscreen";

// The platform list for QT_QPA_PLATFORM while the application object is made, ending in the last
// resort; empty when Qt's own choice is kept as it is.
QByteArray platforms_with_last_resort();

}  // namespace webshell::qt
