#include "qt/qt_backend.h"

#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include "core/injected_scripts.h"
#include "plugins/fs_scoped_write.h"
#include "qt/qt_bytes_endpoint.h"
#include "qt/qt_dialogs.h"
#include "qt/qt_engine.h"
#include "qt/qt_menus.h"
#include "qt/qt_notifications.h"
#include "qt/qt_platform_choice.h"
#include "qt/qt_scheme.h"
#include "qt/qt_window.h"
#include "webshell/qt_platform.h"

namespace webshell {


std::unique_ptr<Backend> make_qt_backend(QtSettings settings) {
  return std::make_unique<qt::QtBackend>(std::move(settings));
}

namespace qt {

namespace {

Error no_window(std::string_view label) {
  return Error{"no window with the label `" + std::string(label) + "`"};
}

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_program[] = "webshell";
char* g_argv[] = {g_program, nullptr};

}  // namespace

QtBackend::QtBackend(QtSettings settings) : settings_(std::move(settings)) {}

QtBackend::~QtBackend() { tear_down(); }

Status QtBackend::init(App& app) {
  if (qapp_) return Error{"the window shell is already initialised"};
  if (QCoreApplication::instance()) {
    return Error{"an application object exists already; the window shell must create it"};
  }
  app_ = &app;
  prepare_engine_process(settings_.engine_logging);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (Status started = start_application_object(); !started) return started;
  choose_page_compositing();
  // Hidden windows and the tray keep the application alive; only quit() ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  const auto& identity = manifest(app).settings.identity;
  if (!identity.product_name.empty()) {
    QApplication::setApplicationName(QString::fromStdString(identity.product_name));
  }
  if (!identity.version.empty()) {
    QApplication::setApplicationVersion(QString::fromStdString(identity.version));
  }
  if (const auto icon = default_window_icon(app)) QApplication::setWindowIcon(icon_for(*icon));

  std::lock_guard lock(post_mutex_);
  task_target_ = new QObject();
  for (auto& task : early_tasks_) {
    QMetaObject::invokeMethod(task_target_, std::move(task), Qt::QueuedConnection);
  }
  early_tasks_.clear();
  return {};
}

Status QtBackend::start_application_object() {
  const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
  const QByteArray platforms = platforms_with_last_resort();
  if (!platforms.isEmpty()) qputenv("QT_QPA_PLATFORM", platforms);
  qapp_ = std::make_unique<QApplication>(g_argc, g_argv);
  // Processes started later (the web engine's, the pages' programs) see what the user gave.
  if (!platforms.isEmpty()) {
    if (asked.isEmpty()) qunsetenv("QT_QPA_PLATFORM");
    else qputenv("QT_QPA_PLATFORM", asked);
  }
  if (!platforms.isEmpty() && QGuiApplication::platformName() == QLatin1String(last_resort_platform)) {
    qapp_.reset();
    const std::string tried = platforms.left(platforms.lastIndexOf(';')).toStdString();
    return Error{"no display can be opened for the windows (Qt platform " + tried +
                 "; is DISPLAY or WAYLAND_DISPLAY set to a running display?)"};
  }
  return {};
}

Status QtBackend::ensure_web_engine() {
  if (profile_) return {};
  if (!qapp_) return Error{"the window shell is not initialised"};
  auto dispatch = [this](const std::string& page, std::string cmd, Json args, Payload bytes,
                         Command::Responder respond) {
    // The caller is the page as it is now; a page that has gone is told so.
    ShellWindow* window = find(page);
    if (!window) {
      respond(Outcome::failure("the calling page has gone"));
      return;
    }
    page_bytes_call(*app_, window->caller(), std::move(cmd), std::move(args), std::move(bytes),
                    std::move(respond));
  };
  // A streamed body is staged only in a folder that the file-system scope allows (the scope is
  // locked for each look-up); the write that takes it is checked on its own path as any other.
  const auto form = settings_.named_staging ? detail::StagingForm::named : detail::StagingForm::any;
  auto stage = [app = app_, scope = get_file_system_scope(*app_), form](const std::string& folder) {
    return scope ? detail::stage_in(*scope, folder, form, staging_record(*app).get()) : nullptr;
  };
  const std::uint64_t held = settings_.bytes_held_limit ? settings_.bytes_held_limit : Uploads::max_held;
  bytes_ = new BytesEndpoint(std::move(dispatch), std::move(stage), held);
  if (!bytes_->start()) return Error{"the byte endpoint cannot listen on 127.0.0.1"};

  profile_ = make_profile(profile_folder(*app_, settings_.profile_folder), nullptr);
  scheme_ = new AssetSchemeHandler(assets(*app_), nullptr);
  profile_->installUrlSchemeHandler(app_scheme, scheme_);
  notifications_ = new NotificationPresenter(
      [this]() -> QSystemTrayIcon* { return trays_.empty() ? nullptr : trays_.front().icon; },
      nullptr);
  notifications_->install(profile_);
  return {};
}

int QtBackend::run(std::function<void()> on_ready) {
  if (!qapp_) return 1;
  if (on_ready) QMetaObject::invokeMethod(task_target_, std::move(on_ready), Qt::QueuedConnection);
  const int code = QApplication::exec();
  // Asset requests still being decoded refer to the application's assets.
  QThreadPool::globalInstance()->waitForDone();
  return code;
}

void QtBackend::quit(int exit_code) {
  if (qapp_) QApplication::exit(exit_code);
}

void QtBackend::post(std::function<void()> task) {
  std::lock_guard lock(post_mutex_);
  if (task_target_) {
    QMetaObject::invokeMethod(task_target_, std::move(task), Qt::QueuedConnection);
  } else if (!torn_down_) {
    early_tasks_.push_back(std::move(task));
  }
  // After the end nothing runs posted tasks any more; they are dropped.
}

ShellWindow* QtBackend::find(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.data();
}

QString QtBackend::default_title() const {
  const std::string& name = manifest(*app_).settings.identity.product_name;
  return name.empty() ? QStringLiteral("webshell") : QString::fromStdString(name);
}

QStringList QtBackend::page_scripts() const {
  QStringList scripts;
  scripts << read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  const std::string_view bridge = injected_script("bridge");
  scripts << QString::fromUtf8(bridge.data(), static_cast<qsizetype>(bridge.size()));
  for (const std::string& script : webshell::page_scripts(*app_)) {
    scripts << QString::fromStdString(script);
  }
  return scripts;
}

Status QtBackend::create_window(const WindowConfig& config) {
  if (find(config.label)) return Error{"a window with the label `" + config.label + "` exists"};
  if (Status ready = ensure_web_engine(); !ready) return ready;

  const QString token = BytesEndpoint::new_token();
  PageSetup setup;
  setup.profile = profile_;
  setup.bytes_endpoint = bytes_->address_for(token);
  setup.scripts = page_scripts();
  setup.default_title = default_title();
  auto* window = new ShellWindow(*app_, config, setup);
  windows_[config.label] = window;
  bytes_->add_token(token, config.label);

  if (app_menu_) install_menu_on(*window);
  if (config.center) window->center_on_screen();
  if (config.visible) {
    window->show();
    if (config.focus) {
      window->raise();
      window->activateWindow();
    }
  }
  return {};
}

Status QtBackend::show_window(std::string_view label) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  window->show();
  return {};
}

Status QtBackend::hide_window(std::string_view label) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  window->hide();
  return {};
}

Status QtBackend::focus_window(std::string_view label) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  window->raise();
  window->activateWindow();
  return {};
}

Status QtBackend::minimize_window(std::string_view label) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  if (window->isVisible()) window->showMinimized();
  else window->setWindowState(window->windowState() | Qt::WindowMinimized);
  return {};
}

Status QtBackend::unminimize_window(std::string_view label) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  if (!window->isMinimized()) return {};
  // Only the minimized state goes: a window that was maximized comes back maximized, where
  // showNormal would give it its normal size.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  return {};
}

Status QtBackend::destroy_window(std::string_view label) {
  const auto found = windows_.find(label);
  if (found == windows_.end()) return no_window(label);
  QPointer<ShellWindow> window = found->second;
  windows_.erase(found);
  bytes_->forget_page(std::string(label));
  if (window) {
    window->retire();
    window->hide();
    // Possibly called from inside the window's own close handling.
    window->deleteLater();
  }
  return {};
}

std::optional<WindowState> QtBackend::window_state(std::string_view label) const {
  ShellWindow* window = find(label);
  if (!window) return std::nullopt;
  return window->state();
}

Status QtBackend::evaluate_script(std::string_view label, std::string_view script) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  window->run_script(QString::fromUtf8(script.data(), static_cast<qsizetype>(script.size())));
  return {};
}

Status QtBackend::send_to_page(std::string_view label, const std::string& message) {
  ShellWindow* window = find(label);
  if (!window) return no_window(label);
  window->send_to_page(QString::fromStdString(message));
  return {};
}

void QtBackend::chosen(const std::string& item_id) {
  // Handed on from the event loop, so that a listener may replace the menu being used.
  QMetaObject::invokeMethod(
      task_target_, [this, item_id] { menu_chosen(*app_, item_id); }, Qt::QueuedConnection);
}

void QtBackend::install_menu_on(ShellWindow& window) {
  if (!app_menu_) {
    window.set_menu_bar(nullptr);
    return;
  }
  window.set_menu_bar(build_menu_bar(
      *app_menu_, [this](const std::string& id) { chosen(id); }, nullptr));
}

Status QtBackend::install_application_menu(const MenuPtr& menu) {
  if (!qapp_) return Error{"the window shell is not initialised"};
  if (menu && menu->kind == MenuNode::Kind::item) return Error{"an application menu must be a menu"};
  app_menu_ = menu;
  for (auto& [label, window] : windows_) {
    if (window) install_menu_on(*window);
  }
  return {};
}

Status QtBackend::create_tray_icon(const MenuPtr& menu, const std::optional<Image>& image) {
  if (!qapp_) return Error{"the window shell is not initialised"};
  Tray tray;
  tray.icon = new QSystemTrayIcon(icon_for(image), qapp_.get());
  tray.icon->setObjectName(QStringLiteral("webshell-tray-%1").arg(trays_.size()));
  if (menu) {
    tray.menu = build_menu(*menu, [this](const std::string& id) { chosen(id); }, nullptr);
    tray.menu->setObjectName(QStringLiteral("webshell-tray-menu-%1").arg(trays_.size()));
    tray.icon->setContextMenu(tray.menu);
  }
  tray.icon->show();
  trays_.push_back(tray);
  return {};
}

void QtBackend::file_dialog(const FileDialogOptions& options, bool save,
                            std::function<void(std::optional<std::vector<std::string>>)> done) {
  open_file_dialog(find(options.parent_window), options, save, std::move(done));
}

void QtBackend::message_dialog(const MessageOptions& options, std::function<void(bool)> done) {
  open_message_dialog(find(options.parent_window), default_title(), options, std::move(done));
}

Status QtBackend::open_external(std::string_view url) {
  const QUrl target(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                    QUrl::StrictMode);
  if (!target.isValid() || target.scheme().isEmpty()) {
    return Error{"not a valid address: " + std::string(url)};
  }
  if (!QDesktopServices::openUrl(target)) {
    return Error{"the desktop could not open " + std::string(url)};
  }
  return {};
}

void QtBackend::tear_down() {
  if (!qapp_) return;
  {
    std::lock_guard lock(post_mutex_);
    delete task_target_;
    task_target_ = nullptr;
    torn_down_ = true;
    early_tasks_.clear();
  }
  // Pages before the profile, the profile before the application object.
  for (auto& [label, window] : windows_) {
    if (!window) continue;
    window->retire();
    delete window.data();
  }
  windows_.clear();
  for (Tray& tray : trays_) {
    delete tray.icon;
    delete tray.menu;
  }
  trays_.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QThreadPool::globalInstance()->waitForDone();
  delete notifications_;
  notifications_ = nullptr;
  delete profile_;
  profile_ = nullptr;
  delete scheme_;
  scheme_ = nullptr;
  delete bytes_;
  bytes_ = nullptr;
  qapp_.reset();
}

}  // namespace qt
}  // namespace webshell
