// One application window: a main window around a web view whose page lives in the shared
// profile, with the page bridge wired in.
#pragma once

#include <QStringList>

#include <string>

#include <QMainWindow>
#include <QPointer>

#include "webshell/access.h"
#include "webshell/manifest.h"

class QMenuBar;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace webshell {
class App;
struct WindowState;

namespace qt {

class PageChannel;

struct PageSetup {
  QWebEngineProfile* profile = nullptr;
  QString bytes_endpoint;          // the loopback address with this page's token
  QStringList scripts;             // injected at document creation, in order
  QString default_title;
};

class ShellWindow : public QMainWindow {
  Q_OBJECT
 public:
  ShellWindow(App& app, const WindowConfig& config, const PageSetup& setup);
  ~ShellWindow() override;

  const std::string& label() const { return label_; }
  QWebEnginePage* page() const;
  // Who is calling, worked out from the page's current address.
  CallerInfo caller() const;
  void send_to_page(const QString& message);
  // Runs a script in the page. Until the window's first document has loaded, a script would run
  // in the empty document that the load replaces and be lost, so it waits for that load.
  void run_script(const QString& script);
  // Puts a menu bar on the window (none: removes it) and keeps the inner area's size.
  void set_menu_bar(QMenuBar* bar);
  void center_on_screen();
  WindowState state() const;
  // From now on the window reports nothing to the application; it is going away.
  void retire();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void apply_size(int width, int height);
  int menu_extra() const;

  App& app_;
  std::string label_;
  WindowConfig config_;
  QWebEngineView* view_ = nullptr;
  PageChannel* channel_ = nullptr;
  bool retired_ = false;
  bool first_load_done_ = false;
  QStringList scripts_before_load_;
};

}  // namespace qt
}  // namespace webshell
