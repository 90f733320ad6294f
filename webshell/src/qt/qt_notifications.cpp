#include "qt/qt_notifications.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineNotification>
#include <QWebEngineProfile>

namespace webshell::qt {

namespace {

constexpr int kShowMs = 6000;

class Popup : public QWidget {
 public:
  Popup(const QString& title, const QString& message, std::function<void()> clicked)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
        clicked_(std::move(clicked)) {
    setObjectName(QStringLiteral("webshell-notification"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setTextFormat(Qt::PlainText);
    auto* body = new QLabel(message, this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    setFixedWidth(320);
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.right() - width() - 16, area.top() + 16);
    }
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (clicked_) clicked_();
    close();
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

NotificationPresenter::NotificationPresenter(std::function<QSystemTrayIcon*()> tray,
                                             QObject* parent)
    : QObject(parent), tray_(std::move(tray)) {}

NotificationPresenter::~NotificationPresenter() {
  if (popup_) delete popup_.data();
}

void NotificationPresenter::install(QWebEngineProfile* profile) {
  profile->setNotificationPresenter(
      [this](std::unique_ptr<QWebEngineNotification> n) { present(std::move(n)); });
}

void NotificationPresenter::close_current() {
  if (popup_) popup_->close();
  if (current_) current_->close();
  current_.reset();
}

void NotificationPresenter::present(std::unique_ptr<QWebEngineNotification> notification) {
  close_current();
  current_ = std::move(notification);
  QWebEngineNotification* shown = current_.get();
  connect(shown, &QWebEngineNotification::closed, this, [this, shown] {
    if (current_.get() != shown) return;
    if (popup_) popup_->close();
    current_.release()->deleteLater();
  });

  QSystemTrayIcon* tray = tray_ ? tray_() : nullptr;
  if (tray && tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
    if (connected_tray_ != tray) {
      connected_tray_ = tray;
      connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
        if (current_) current_->click();
      });
    }
    tray->showMessage(shown->title(), shown->message(), QIcon(QPixmap::fromImage(shown->icon())),
                      kShowMs);
  } else {
    auto* popup = new Popup(shown->title(), shown->message(), [this, shown] {
      if (current_.get() == shown) current_->click();
    });
    popup_ = popup;
    popup->show();
    QTimer::singleShot(kShowMs, popup, &QWidget::close);
  }
  shown->show();
}

}  // namespace webshell::qt
