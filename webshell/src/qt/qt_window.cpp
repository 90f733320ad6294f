#include <utility>

#include "qt/qt_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "qt/qt_channel.h"
#include "qt/qt_engine.h"
#include "qt/qt_page.h"
#include "qt/qt_view.h"
#include "webshell/backend.h"

namespace webshell::qt {

namespace {

int to_px(double logical) { return static_cast<int>(logical + 0.5); }

// A page of our own origin may show desktop notifications; nothing else is granted.
void answer_permission(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature) {
  const bool granted = is_application_page(origin) && feature == QWebEnginePage::Notifications;
  page->setFeaturePermission(origin, feature,
                             granted ? QWebEnginePage::PermissionGrantedByUser
                                     : QWebEnginePage::PermissionDeniedByUser);
}

}  // namespace

ShellWindow::ShellWindow(App& app, const WindowConfig& config, const PageSetup& setup)
    : app_(app), label_(config.label), config_(config) {
  setObjectName(QString::fromStdString(label_));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(config.title.empty() ? setup.default_title : QString::fromStdString(config.title));
  if (!config.decorations) setWindowFlag(Qt::FramelessWindowHint, true);

  view_ = new ShellView(this);
  // An address of elsewhere that the user follows goes to the desktop, by the shell's open rule.
  auto* page = new ShellPage(
      setup.profile,
      [this](const QUrl& url) {
        if (!retired_) (void)backend(app_).open_external(url.toEncoded().toStdString());
      },
      view_);
  view_->setPage(page);
  setCentralWidget(view_);

  channel_ = new PageChannel(
      [this](const QString& text) {
        if (retired_) return;
        page_message(app_, caller(), text.toStdString());
      },
      setup.bytes_endpoint, page);
  auto* web_channel = new QWebChannel(page);
  web_channel->registerObject(QStringLiteral("ipc"), channel_);
  page->setWebChannel(web_channel, QWebEngineScript::MainWorld);

  int n = 0;
  for (const QString& source : setup.scripts) {
    QWebEngineScript script;
    script.setName(QStringLiteral("webshell-%1").arg(n++));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
  }

  connect(page, &QWebEnginePage::loadFinished, this, [this] {
    if (first_load_done_) return;
    first_load_done_ = true;
    const QStringList pending = std::exchange(scripts_before_load_, {});
    for (const QString& script : pending) this->page()->runJavaScript(script, QWebEngineScript::MainWorld);
  });
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    if (!retired_) page_reset(app_, label_);
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
    if (!retired_) page_reset(app_, label_);
  });
  connect(page, &QWebEnginePage::featurePermissionRequested, page,
          [page](const QUrl& origin, QWebEnginePage::Feature feature) {
            answer_permission(page, origin, feature);
          });

  apply_size(to_px(config.width), to_px(config.height));
  if (config.center) center_on_screen();

  const QString target = QString::fromStdString(config.page);
  QUrl url;
  url.setScheme(QLatin1String(app_scheme));
  url.setHost(QLatin1String(app_host));
  url.setPath(u'/' + (target.startsWith(u'/') ? target.mid(1) : target));
  page->load(url);
}

ShellWindow::~ShellWindow() {
  retired_ = true;
  // The page goes before the rest of the window, while everything it reports to still exists.
  delete view_;
  view_ = nullptr;
}

QWebEnginePage* ShellWindow::page() const { return view_->page(); }

void ShellWindow::run_script(const QString& script) {
  if (!first_load_done_) {
    scripts_before_load_.append(script);
    return;
  }
  page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

CallerInfo ShellWindow::caller() const {
  const QUrl url = page()->url();
  CallerInfo info;
  info.local_origin = is_application_page(url);
  info.url = url.toString(QUrl::FullyEncoded).toStdString();
  info.window_label = label_;
  info.webview_label = label_;
  return info;
}

void ShellWindow::send_to_page(const QString& message) { emit channel_->message(message); }

int ShellWindow::menu_extra() const {
  QMenuBar* bar = qobject_cast<QMenuBar*>(menuWidget());
  return bar ? bar->sizeHint().height() : 0;
}

void ShellWindow::apply_size(int width, int height) {
  const int extra = menu_extra();
  if (!config_.resizable) {
    setFixedSize(width, height + extra);
    return;
  }
  setMinimumSize(config_.min_width ? to_px(*config_.min_width) : 0,
                 config_.min_height ? to_px(*config_.min_height) + extra : 0);
  setMaximumSize(config_.max_width ? to_px(*config_.max_width) : QWIDGETSIZE_MAX,
                 config_.max_height ? to_px(*config_.max_height) + extra : QWIDGETSIZE_MAX);
  resize(width, height + extra);
}

void ShellWindow::set_menu_bar(QMenuBar* bar) {
  const int inner_height = height() - menu_extra();
  const int inner_width = width();
  if (bar) {
    setMenuBar(bar);  // the previous bar is deleted later by the main window
  } else if (QWidget* old = menuWidget()) {
    setMenuWidget(nullptr);
    old->deleteLater();
  }
  apply_size(inner_width, inner_height);
}

void ShellWindow::center_on_screen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

WindowState ShellWindow::state() const {
  WindowState s;
  s.title = windowTitle().toStdString();
  s.visible = isVisible();
  s.minimized = isMinimized();
  s.maximized = isMaximized();
  s.focused = isActiveWindow();
  s.resizable = config_.resizable;
  s.decorated = !windowFlags().testFlag(Qt::FramelessWindowHint);
  s.inner_width = width();
  s.inner_height = height() - menu_extra();
  s.x = geometry().x();
  s.y = geometry().y();
  s.scale_factor = devicePixelRatioF();
  return s;
}

void ShellWindow::retire() { retired_ = true; }

void ShellWindow::closeEvent(QCloseEvent* event) {
  // The application decides; a window only goes away through destroy_window.
  event->ignore();
  if (!retired_) window_close_requested(app_, label_);
}

bool ShellWindow::event(QEvent* event) {
  if (!retired_) {
    if (event->type() == QEvent::WindowActivate) {
      window_event(app_, label_, WindowEventKind::focused);
    } else if (event->type() == QEvent::WindowDeactivate) {
      window_event(app_, label_, WindowEventKind::unfocused);
    }
  }
  return QMainWindow::event(event);
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!retired_ && isVisible()) window_event(app_, label_, WindowEventKind::resized);
}

void ShellWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!retired_ && isVisible()) window_event(app_, label_, WindowEventKind::moved);
}

}  // namespace webshell::qt
