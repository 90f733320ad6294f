// The Qt 6 platform of the window shell: widgets, WebEngine and WebChannel.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>

#include "webshell/backend.h"
#include "webshell/qt_platform.h"

class QApplication;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QWebEngineProfile;

namespace webshell::qt {

class AssetSchemeHandler;
class BytesEndpoint;
class NotificationPresenter;
class ShellWindow;

class QtBackend final : public Backend {
 public:
  explicit QtBackend(QtSettings settings = {});
  ~QtBackend() override;

  Status init(App& app) override;
  int run(std::function<void()> on_ready) override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;

  Status create_window(const WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status destroy_window(std::string_view label) override;
  std::optional<WindowState> window_state(std::string_view label) const override;
  Status evaluate_script(std::string_view label, std::string_view script) override;
  Status send_to_page(std::string_view label, const std::string& message) override;

  Status install_application_menu(const MenuPtr& menu) override;
  Status create_tray_icon(const MenuPtr& menu, const std::optional<Image>& image) override;

  void file_dialog(const FileDialogOptions& options, bool save,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void message_dialog(const MessageOptions& options, std::function<void(bool)> done) override;
  Status open_external(std::string_view url) override;

 private:
  struct Tray {
    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
  };

  // The QApplication, or the reason it cannot run here.
  Status start_application_object();
  ShellWindow* find(std::string_view label) const;
  Status ensure_web_engine();
  QStringList page_scripts() const;
  QString default_title() const;
  void chosen(const std::string& item_id);
  void install_menu_on(ShellWindow& window);
  void tear_down();

  QtSettings settings_;
  App* app_ = nullptr;
  std::unique_ptr<QApplication> qapp_;
  QObject* task_target_ = nullptr;  // lives on the event-loop thread; receives posted tasks
  std::mutex post_mutex_;
  std::vector<std::function<void()>> early_tasks_;  // posted before the loop object existed
  bool torn_down_ = false;

  QWebEngineProfile* profile_ = nullptr;
  AssetSchemeHandler* scheme_ = nullptr;
  BytesEndpoint* bytes_ = nullptr;
  NotificationPresenter* notifications_ = nullptr;
  std::map<std::string, QPointer<ShellWindow>, std::less<>> windows_;
  MenuPtr app_menu_;
  std::vector<Tray> trays_;
};

}  // namespace webshell::qt
