// The platform layer under the window shell. The Qt backend draws real windows; the in-memory
// backend (webshell/testing) records every call so code built on the window shell can be tested.
// Everything here runs on the event-loop thread unless said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.h"

namespace webshell {

struct WindowState {
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool resizable = true;
  bool decorated = true;
  double inner_width = 0;
  double inner_height = 0;
  double x = 0;
  double y = 0;
  double scale_factor = 1;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
  std::string parent_window;  // label of the calling page's window
};

enum class MessageKind { message, ask, confirm };

struct MessageOptions {
  MessageKind kind = MessageKind::message;
  std::string title;
  std::string text;
  std::string ok_label;
  std::string cancel_label;
  std::string parent_window;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by build_application, on the calling thread, before anything else.
  virtual Status init(App& app) = 0;
  // Runs the event loop until quit(); calls `on_ready` once when the loop first runs.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int exit_code) = 0;
  // Queues a task for the event loop; callable from any thread; tasks run in the order posted.
  virtual void post(std::function<void()> task) = 0;

  // Windows, addressed by label. The core keeps the registry and checks labels first.
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  // Destroys the window; the close request has already been raised and not vetoed.
  virtual Status destroy_window(std::string_view label) = 0;
  virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
  virtual Status evaluate_script(std::string_view label, std::string_view script) = 0;
  // Delivers one message (a JSON text) to the page of the window's web view.
  virtual Status send_to_page(std::string_view label, const std::string& message) = 0;

  // Menus. Nodes are built as data by default; a backend may refuse (tests inject failures).
  virtual Result<MenuPtr> new_menu_node(MenuNode::Kind kind, std::string_view id,
                                        std::string_view text, bool enabled,
                                        std::optional<std::string_view> accelerator);
  virtual Status append_menu_node(const MenuPtr& container, const MenuPtr& child);
  // Draws the menu on every window that has no menu of its own.
  virtual Status install_application_menu(const MenuPtr& menu) = 0;
  virtual Status create_tray_icon(const MenuPtr& menu, const std::optional<Image>& image) = 0;

  // Desktop services for the plug-ins; the callbacks run on the event loop, later.
  virtual void file_dialog(const FileDialogOptions& options, bool save,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void message_dialog(const MessageOptions& options, std::function<void(bool)> done) = 0;
  virtual Status open_external(std::string_view url) = 0;
};

// ---- entry points of the platform into the window shell (event-loop thread) -----------------

// A message from a page: the JSON envelope {id, cmd, payload}. The caller is worked out by the
// backend from the web view that sent it, never from the message.
void page_message(App& app, const CallerInfo& caller, std::string_view message);
// A call whose payload is raw bytes (file writes), in memory or staged on the disk, answered
// through `respond`.
void page_bytes_call(App& app, const CallerInfo& caller, std::string cmd, Json args, Payload bytes,
                     Command::Responder respond);
// The user asked to close a window (its close button). Closes it unless a listener vetoes.
void window_close_requested(App& app, std::string_view label);
// Other window events, for the listeners.
void window_event(App& app, std::string_view label, WindowEventKind kind);
// A menu choice from the application menu, a window menu or the tray menu.
void menu_chosen(App& app, std::string_view item_id);
// A page began loading a new document: its event listeners are forgotten.
void page_reset(App& app, std::string_view label);
// Scripts the plug-ins add to every page; the backend injects its bridge before them.
std::vector<std::string> page_scripts(const App& app);
// The asset provider of the running application.
const AssetProvider& assets(const App& app);

}  // namespace webshell
