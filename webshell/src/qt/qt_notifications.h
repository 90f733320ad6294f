// Shows the pages' web notifications as desktop notifications: through the tray icon's
// balloon when there is a tray icon, else in a small frameless popup.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;
class QWebEngineNotification;
class QWebEngineProfile;
class QWidget;

namespace webshell::qt {

class NotificationPresenter : public QObject {
 public:
  // `tray` gives the tray icon in use, or null.
  NotificationPresenter(std::function<QSystemTrayIcon*()> tray, QObject* parent);
  ~NotificationPresenter() override;
  void install(QWebEngineProfile* profile);
  void present(std::unique_ptr<QWebEngineNotification> notification);

 private:
  void close_current();

  std::function<QSystemTrayIcon*()> tray_;
  std::unique_ptr<QWebEngineNotification> current_;
  QPointer<QWidget> popup_;
  QPointer<QSystemTrayIcon> connected_tray_;
};

}  // namespace webshell::qt
