// Process-wide set-up of the web engine: Chromium flags, the application scheme and the one
// persistent web profile. The scheme must be registered before the application object exists.
#pragma once

#include <filesystem>

#include <QString>

class QObject;
class QWebEngineProfile;

namespace webshell {

class App;

namespace qt {

inline constexpr char app_scheme[] = "webshell";
inline constexpr char app_host[] = "localhost";
inline constexpr char app_origin[] = "webshell://localhost";

// Adds our flags to QTWEBENGINE_CHROMIUM_FLAGS (keeping what the environment already holds),
// quiets the engine's own logging unless it is asked for, and registers the application scheme.
// Call once, before the QApplication is created.
void prepare_engine_process(bool engine_logging);

// Picks how the pages' frames reach their windows. Call after the QApplication exists and before
// the first web view.
void choose_page_compositing();

// The folder of the persistent profile: the one configured, else <data home>/<app>/webview.
QString profile_folder(const App& app, const std::filesystem::path& configured);

// The named on-disk profile with every setting given explicitly.
QWebEngineProfile* make_profile(const QString& folder, QObject* parent);

}  // namespace qt
}  // namespace webshell
