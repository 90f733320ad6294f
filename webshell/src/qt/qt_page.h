// The page of an application window. It never leaves the application's own pages: reloads and
// history steps are refused, and an address of elsewhere goes to the desktop when a user follows
// it and the address may be opened there; nothing else happens with it. New windows are never
// made; their address is treated as a followed link.
#pragma once

#include <functional>

#include <QUrl>
#include <QWebEnginePage>

namespace webshell::qt {

// The application's own pages: the application scheme on its one host.
bool is_application_page(const QUrl& url);

class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using OpenOutside = std::function<void(const QUrl& url)>;
  ShellPage(QWebEngineProfile* profile, OpenOutside open_outside, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  void followed_outside(const QUrl& url);

  OpenOutside open_outside_;
};

}  // namespace webshell::qt
