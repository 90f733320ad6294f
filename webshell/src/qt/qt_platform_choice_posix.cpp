#include <cstdlib>

#include "qt/qt_platform_choice.h"

namespace webshell::qt {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

QByteArray platforms_with_last_resort() {
  const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
  if (!asked.isEmpty()) {
    return asked.contains(last_resort_platform) ? QByteArray()
                                                : asked + ';' + last_resort_platform;
  }
  // Qt picks xcb unless a Wayland session is about; that choice is its own to make.
  if (set("WAYLAND_DISPLAY")) return {};
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && QByteArray(session) == "wayland") return {};
  return QByteArray("xcb;") + last_resort_platform;
}

}  // namespace webshell::qt
