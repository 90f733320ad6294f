// The application: windows, menus, the tray icon, events, page commands and the run loop.
// The program registers plain handler functions and calls these operations; the platform
// behind them is a Backend (Qt for the real program, an in-memory one for tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/access.h"
#include "webshell/manifest.h"
#include "webshell/menu.h"
#include "webshell/result.h"

namespace webshell {
class App;
}  // namespace webshell

// The application's type is private to the window shell; handles to it can still be owned and
// dropped by code that never sees its definition.
template <>
struct std::default_delete<webshell::App> {
  void operator()(webshell::App* app) const;
};

namespace webshell {

class App;
class Backend;
class FsScope;

// ---- windows ---------------------------------------------------------------------------------

// A handle on a window, found again by its label. Operations on a window that has gone fail.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App& app() const { return *app_; }

 private:
  App* app_;
  std::string label_;
};

Result<Window> create_window(App& app, const WindowConfig& config);
std::optional<Window> get_window(App& app, std::string_view label);
// Carried out at once.
Status show_window(const Window& window);
Status hide_window(const Window& window);
Status focus_window(const Window& window);
Status minimize_window(const Window& window);
Status unminimize_window(const Window& window);
// Posted: carried out after the current handler returns, in the order posted. Carrying out a
// close raises the window's close request first, which listeners may veto.
Status close_window(const Window& window);
// Handed to the page at once; does not wait for its load nor for the script to run.
Status evaluate_script(const Window& window, std::string_view script);

// ---- window and run events -------------------------------------------------------------------

enum class WindowEventKind { close_requested, destroyed, resized, moved, focused, unfocused, other };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  bool is_close_requested() const { return kind_ == WindowEventKind::close_requested; }
  bool close_prevented() const { return prevented_; }
  friend void prevent_close(WindowEvent& event);

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};
void prevent_close(WindowEvent& event);

using WindowEventListener = void (*)(const Window& window, WindowEvent& event);

enum class RunEventKind { ready, exit_requested, exit, window_event, menu_event, tray_event, other };

class RunEvent {
 public:
  RunEvent(RunEventKind kind, int exit_code = 0, std::string window_label = {})
      : kind_(kind), exit_code_(exit_code), window_label_(std::move(window_label)) {}
  RunEventKind kind() const { return kind_; }
  bool is_exit() const { return kind_ == RunEventKind::exit; }
  int exit_code() const { return exit_code_; }
  const std::string& window_label() const { return window_label_; }
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  RunEventKind kind_;
  int exit_code_;
  std::string window_label_;
  bool exit_prevented_ = false;
};

using RunEventHandler = void (*)(App& app, RunEvent& event);

// ---- events to pages -------------------------------------------------------------------------

// Sends the event, its payload encoded as JSON, to every page that listens for the name.
Status emit_event(App& app, std::string_view event, const Json& payload);
// Sends a payload to one handler that a page registered (output of a child process, say).
Status emit_to_handler(App& app, std::string_view webview_label, std::uint64_t handler_id,
                       const Json& payload);
// Posts a task to the event loop; callable from any thread.
void post_task(App& app, std::function<void()> task);
Backend& backend(App& app);
// Posts the exit with this code; carried out after the current handler returns.
void exit_application(App& app, int exit_code);

// ---- application information -----------------------------------------------------------------

const SemVer& package_version(const App& app);
std::optional<ImageView> default_window_icon(const App& app);
const Manifest& manifest(const App& app);

// ---- menus and the tray ----------------------------------------------------------------------

struct MenuEvent {
  std::string id;  // the chosen item's identifier
};
using MenuListener = void (*)(App& app, const MenuEvent& event);

Result<MenuPtr> new_menu(App& app);
Result<MenuPtr> new_submenu(App& app, std::string_view text, bool enabled);
Result<MenuPtr> new_menu_item(App& app, std::string_view id, std::string_view text, bool enabled,
                              std::optional<std::string_view> accelerator);
Status append_menu_item(const MenuPtr& container, const MenuPtr& child);
Result<MenuPtr> build_menu_from_items(App& app, const std::vector<MenuPtr>& items);
// Installs the menu on every window without a menu of its own, in place of the earlier one,
// which it gives back.
Result<std::optional<MenuPtr>> set_application_menu(App& app, MenuPtr menu);
std::optional<MenuPtr> application_menu(const App& app);

// Appends to the one list of menu listeners; each choice reaches every listener in order.
void add_menu_listener(App& app, MenuListener listener);

struct TrayIcon {
  std::string id;
};
// Creates the notification-area icon; appends `handler` to the menu-listener list. An image that
// cannot serve as a tray image is dropped without an error.
Result<TrayIcon> build_tray_icon(App& app, MenuPtr menu, MenuListener handler,
                                 std::optional<Image> image);

// ---- page commands ---------------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
namespace detail {
class StagedFile;
class StagingRecord;
}
// Bytes that a page streamed into the shell ahead of its call, held on the disk near the folder
// they are bound for: in a file without a name where that disk has them, else in a hidden file of
// the fs plug-in's staging form; a file write places that very file.
using StagedBytes = std::shared_ptr<detail::StagedFile>;
// Bytes of a page's held in the shell's memory (where no disk near their target could take
// them), shared by the calls that may write them: a write that fails leaves them for another.
using HeldBytes = std::shared_ptr<const Bytes>;
using Payload = std::variant<Json, Bytes, StagedBytes, HeldBytes>;
// A byte payload's bytes in memory, whole or held; none for JSON or staged bytes.
inline const Bytes* bytes_in_memory(const Payload& payload) {
  if (const auto* bytes = std::get_if<Bytes>(&payload)) return bytes;
  if (const auto* held = std::get_if<HeldBytes>(&payload)) return held->get();
  return nullptr;
}

struct Outcome {
  bool ok = true;
  Json value;
  static Outcome success(Json value = nullptr) { return {true, std::move(value)}; }
  static Outcome failure(Json value) { return {false, std::move(value)}; }
};

// Texts of a page's payload that the JSON reader could not take (an unpaired UTF-16 surrogate,
// say). They are left out of the payload and kept here, so that a command that reads them fails
// with the reader's detail while every other command runs as usual.
struct UnreadableArgs {
  std::map<std::string, std::string, std::less<>> keys;  // argument key -> the reader's detail
  std::optional<std::string> all;  // the reader's detail, when no key can be told apart
};

namespace detail {
class ReplySlot;
}

// One call from a page. Its answer goes through one reply slot, which the moves of the command
// hand on: the slot settles the call once, and rejects a call that is let go unanswered so that
// no page waits for ever.
class Command {
 public:
  using Responder = std::function<void(Outcome)>;
  // `bytes_args` are the named arguments that travel beside a byte payload (the target path of a
  // file write, say); empty for JSON payloads.
  Command(App& app, std::string name, Payload payload, CallerInfo caller, Responder responder,
          Json bytes_args = Json::object(), UnreadableArgs unreadable = {});
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command() = default;

  const std::string& name() const { return name_; }
  const Payload& payload() const { return payload_; }
  const CallerInfo& caller() const { return caller_; }
  const Json& bytes_args() const { return bytes_args_; }
  const UnreadableArgs& unreadable() const { return unreadable_; }
  App& app() const { return *app_; }
  // True once answered, and for a command moved from.
  bool answered() const;

  friend std::shared_ptr<detail::ReplySlot> reply_slot(const Command& command);

 private:
  App* app_;
  std::string name_;
  Payload payload_;
  CallerInfo caller_;
  Json bytes_args_;
  UnreadableArgs unreadable_;
  std::shared_ptr<detail::ReplySlot> reply_;
};

// Settles the call; a call answered already keeps its first answer.
void reply_command(Command& command, Outcome outcome);
// The call's reply slot (none for a command moved from); the window shell's router holds it
// while the application's handler runs.
std::shared_ptr<detail::ReplySlot> reply_slot(const Command& command);
// The application handle of the calling page; never fails.
App& command_app(const Command& command);
// A text argument: the JSON string under `key` in the payload object, or the argument failure
// "invalid args `key` for command `name`: <detail>".
Result<std::string> read_command_arg(const Command& command, std::string_view key);

using CommandHandler = bool (*)(Command command);  // handled flag

// ---- plug-ins --------------------------------------------------------------------------------

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Namespace short name: page calls "plugin:<name>|<command>" reach `handle`.
  virtual std::string_view name() const = 0;
  // Called while the application is built, in registration order.
  virtual Status setup(App& app) { (void)app; return {}; }
  // Scripts that every page gets at document creation.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // A granted call, with the scopes of its kept entries. Answers the command, at once or later
  // from the event loop (by moving it out); a command let go unanswered is rejected.
  virtual void handle(Command& command, std::string_view command_name,
                      const CommandScopes& scopes) = 0;
  // Every run event, before the application's own callback sees it.
  virtual void on_run_event(App& app, const RunEvent& event) { (void)app; (void)event; }
};

std::unique_ptr<Plugin> make_shell_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();

// The file-system plug-in's scope, shared by every handle; guarded by one lock.
std::shared_ptr<FsScope> get_file_system_scope(App& app);
Status allow_directory_recursive(FsScope& scope, const std::filesystem::path& folder);

// The record of the files the file-system plug-in stages under a name beside their targets (see
// plugins/fs_staging_record.h): in the program's data folder, <data home>/<application>/staging,
// unless another folder is set before the first write (tests give each run its own).
void set_staging_record_folder(App& app, std::filesystem::path folder);
std::shared_ptr<detail::StagingRecord> staging_record(App& app);
// Removes the staging files that programs which ended midway left, each one only while it is
// still the very file the record names, and logs each removal.
void sweep_staging_leftovers(App& app);

// Where the shell plug-in looks for sidecar programs; by default (none set) the folder of the
// running executable. Tests point it at their own helpers.
void set_sidecar_directory(App& app, std::filesystem::path folder);
std::optional<std::filesystem::path> sidecar_directory(const App& app);

// The window shell's own version ("plugin:app|shell_version").
std::string_view shell_version();

// ---- building and running --------------------------------------------------------------------

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  void register_plugin(std::unique_ptr<Plugin> plugin);
  void add_window_event_listener(WindowEventListener listener);
  void set_setup_hook(Status (*hook)(App& app));
  void set_command_handler(CommandHandler handler);

  // What the builder has gathered, for build_application.
  struct Pieces;
  Pieces& pieces() { return *pieces_; }

 private:
  std::unique_ptr<Pieces> pieces_;
};

AppBuilder new_app_builder();

// Builds the application on the calling thread on the given platform: the Qt one for the real
// program (webshell/qt_platform.h), the in-memory one for tests (webshell/testing.h).
Result<std::unique_ptr<App>> build_application(AppBuilder builder, Manifest manifest,
                                               std::unique_ptr<Backend> backend);

// Runs the event loop. On first readiness the declared windows are created (hidden where
// declared so) and the set-up hook runs; a failure there ends the run with "Failed to setup app: "
// and the error. Returns the exit code when the application has exited.
struct RunOutcome {
  int exit_code = 0;
  std::optional<std::string> setup_failure;  // the full report text, when set-up failed
};
RunOutcome run_application(App& app, RunEventHandler on_run_event);

}  // namespace webshell
