#include "qt/qt_page.h"

#include <QWebEngineNewWindowRequest>

#include "core/external_address.h"
#include "qt/qt_engine.h"

namespace webshell::qt {

bool is_application_page(const QUrl& url) {
  return url.scheme() == QLatin1String(app_scheme) && url.host() == QLatin1String(app_host);
}

ShellPage::ShellPage(QWebEngineProfile* profile, OpenOutside open_outside, QObject* parent)
    : QWebEnginePage(profile, parent), open_outside_(std::move(open_outside)) {
  // Left unhandled, the engine makes no window.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            // Without a user's action a page opens nothing, as the engine's pop-up rule has it.
            if (request.isUserInitiated()) followed_outside(request.requestedUrl());
          });
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // Frames inside a page do not take the window anywhere.
  if (!is_main_frame) return true;
  // A reload loses the interface's state, and there is no history a user should step through.
  // The engine's reload and history actions, the mouse's back and forward buttons and a page's
  // history calls arrive as these two kinds.
  if (type == NavigationTypeReload || type == NavigationTypeBackForward) return false;
  if (is_application_page(url)) return true;
  if (type == NavigationTypeLinkClicked) followed_outside(url);
  return false;
}

void ShellPage::followed_outside(const QUrl& url) {
  if (is_application_page(url) || !open_outside_) return;
  const QByteArray text = url.toEncoded();
  if (openable_externally(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))) {
    open_outside_(url);
  }
}

}  // namespace webshell::qt
