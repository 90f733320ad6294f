// An in-memory platform for the window shell, for unit tests of code built on it.
//
// The backend draws nothing: it records every call in order, lets a test make any operation fail,
// queues posted tasks until the test runs them, and answers dialogs from a script. `TestApp`
// drives an application on it the way the event loop would:
//
//   using namespace webshell;
//   AppBuilder builder = new_app_builder();
//   builder.register_plugin(make_fs_plugin());
//   builder.set_setup_hook(setup_application);
//   builder.set_command_handler(dispatch_command);
//   auto built = testing::TestApp::build(std::move(builder), std::move(manifest));
//   testing::TestApp& t = built.value();
//   t.backend().fail("create_window:splash", "boom");   // optional: inject a failure
//   std::optional<std::string> failure = t.ready(on_run_event);  // windows + set-up hook
//   t.backend().calls();            // {"create_window main", "hide_window main", ...}
//   auto reply = t.invoke("main", "ql_debug_log", {{"line", "x"}});  // reply->ok, reply->value
//   t.run_posted();                 // carry out posted closes and exits, child-process output
//   t.choose_menu("quit");          // a menu choice, then t.run_posted()
//   RunOutcome end = t.finish();    // the exit event: plug-ins first, then on_run_event
//
// Fault keys for `fail`: the operation's name ("create_window", "show_window", "hide_window",
// "focus_window", "minimize_window", "unminimize_window", "destroy_window", "evaluate_script",
// "send_to_page", "new_menu_node", "append_menu_node", "install_application_menu",
// "create_tray_icon", "open_external", "init"), optionally narrowed: "<op>:<window label>" for
// window operations; "new_menu_node:<menu|submenu|item>" and "new_menu_node:<kind>:<id or text>"
// (e.g. "new_menu_node:submenu:Tools", "new_menu_node:item:queue"); "append_menu_node:<id or text
// of the child>". A fault stays until `clear_failures`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.h"
#include "webshell/backend.h"
#include "webshell/fs_scope.h"

namespace webshell::testing {

class MemoryBackend : public Backend {
 public:
  struct TrayRecord {
    MenuPtr menu;
    std::optional<Image> image;
  };
  struct FileDialogRecord {
    FileDialogOptions options;
    bool save = false;
  };

  // ---- what happened (each accessor gives a copy) ---------------------------------------------
  // One line per call in order, e.g. "create_window splash", "evaluate_script splash",
  // "hide_window main", "focus_window main", "destroy_window splash", "install_application_menu",
  // "create_tray_icon", "open_external https://x", "file_dialog", "message_dialog", "quit 0".
  // Messages to pages are kept apart (page_messages), and so are menu-node constructions.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Labels of the windows that exist, in creation order.
  std::vector<std::string> open_windows() const;
  std::optional<WindowConfig> window_config(std::string_view label) const;
  // Scripts evaluated in the window, in order.
  std::vector<std::string> scripts(std::string_view label) const;
  // Every message sent to the page of that window, parsed, in order (kept after it closes).
  std::vector<Json> page_messages(std::string_view label) const;
  // Labels of the windows whose pages were sent anything.
  std::vector<std::string> message_labels() const;
  // The payloads delivered to one page-registered handler of that window, in order.
  std::vector<Json> handler_payloads(std::string_view label, std::uint64_t handler) const;
  // Menus handed to install_application_menu, in order (the last is the one shown).
  std::vector<MenuPtr> installed_menus() const;
  std::vector<TrayRecord> tray_icons() const;
  std::vector<std::string> opened_urls() const;
  std::vector<FileDialogRecord> file_dialogs() const;
  std::vector<MessageOptions> message_dialogs() const;
  bool quit_called() const;
  int quit_code() const;

  // ---- faults --------------------------------------------------------------------------------
  void fail(std::string key, std::string message);
  void clear_failures();

  // ---- the event loop ------------------------------------------------------------------------
  // Runs posted tasks (and the tasks that they post) in order until none is left or quit() was
  // called; tasks left after a quit stay queued and never run. Gives the number run.
  std::size_t run_posted();
  // Like run_posted, and waits for tasks posted from other threads until `done` holds or the
  // time is up. Gives whether `done` held.
  bool run_posted_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t posted_count() const;

  // ---- dialogs -------------------------------------------------------------------------------
  // Scripted answers, used first in, first out. A dialog that opens with no answer queued stays
  // open until one is given. The answer reaches the caller through a posted task.
  void answer_file_dialog(std::optional<std::vector<std::string>> paths);
  void answer_message_dialog(bool ok);
  std::size_t open_dialog_count() const;

  // ---- Backend -------------------------------------------------------------------------------
  Status init(App& app) override;
  // Calls on_ready, then runs posted tasks until quit(); when none is left before a quit, the
  // loop ends as if quit(0) had been called (a test has nothing that could post more).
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
  Result<MenuPtr> new_menu_node(MenuNode::Kind kind, std::string_view id, std::string_view text,
                                bool enabled, std::optional<std::string_view> accelerator) override;
  Status append_menu_node(const MenuPtr& container, const MenuPtr& child) override;
  Status install_application_menu(const MenuPtr& menu) override;
  Status create_tray_icon(const MenuPtr& menu, const std::optional<Image>& image) override;
  void file_dialog(const FileDialogOptions& options, bool save,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void message_dialog(const MessageOptions& options, std::function<void(bool)> done) override;
  Status open_external(std::string_view url) override;

 private:
  struct WindowRecord {
    WindowConfig config;
    WindowState state;
  };
  std::optional<std::string> fault(std::initializer_list<std::string> keys) const;
  Status faulted(std::initializer_list<std::string> keys) const;
  void record(std::string line);
  WindowRecord* find(std::string_view label);
  void match_dialogs();

  mutable std::mutex lock_;  // guards the task queue and the records below
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int quit_code_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, WindowRecord>> windows_;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  std::map<std::string, std::vector<Json>, std::less<>> messages_;
  std::vector<MenuPtr> menus_;
  std::vector<TrayRecord> trays_;
  std::vector<std::string> urls_;
  std::vector<FileDialogRecord> file_dialogs_;
  std::vector<MessageOptions> message_dialogs_;
  std::map<std::string, std::string> faults_;
  std::deque<std::optional<std::vector<std::string>>> file_answers_;
  std::deque<bool> message_answers_;
  std::deque<std::function<void(std::optional<std::vector<std::string>>)>> open_file_dialogs_;
  std::deque<std::function<void(bool)>> open_message_dialogs_;
};

// The in-memory backend of an application built on it.
MemoryBackend& memory_backend(App& app);

struct PageReply {
  bool ok = false;
  Json value;
};

// The caller that a page of `window` is: local origin, web view labelled like its window.
CallerInfo page_caller(std::string_view window);
// A page of another origin (the address `url`) loaded into `window`.
CallerInfo foreign_caller(std::string_view window, std::string_view url = "https://example.com/");

// An application on the in-memory backend, driven step by step.
class TestApp {
 public:
  static Result<TestApp> build(AppBuilder builder, Manifest manifest);

  App& app() { return *app_; }
  MemoryBackend& backend() { return *backend_; }

  // The event loop's first readiness: the declared windows, then the set-up hook. Gives the
  // set-up failure text ("Failed to setup app: ...") when that failed.
  std::optional<std::string> ready(RunEventHandler on_run_event = nullptr);
  std::size_t run_posted() { return backend_->run_posted(); }

  // A page command from a page of `window` (or from `caller`). Gives the reply when the call has
  // been answered by the time it returns, else none (see reply()).
  std::optional<PageReply> invoke(std::string_view window, std::string_view cmd,
                                  Json payload = Json::object());
  std::optional<PageReply> invoke_as(const CallerInfo& caller, std::string_view cmd,
                                     Json payload = Json::object());
  // A byte-payload call (file writes) from a page of `window`: bytes in memory or staged.
  std::optional<PageReply> invoke_bytes(std::string_view window, std::string_view cmd, Json args,
                                        Payload bytes);
  // Sends the call and gives its id without looking for the reply.
  std::uint64_t send(std::string_view window, std::string_view cmd, Json payload = Json::object());
  // The first reply to call `id` so far, and how many replies it got (for answered-once checks).
  std::optional<PageReply> reply(std::uint64_t id) const;
  std::size_t reply_count(std::uint64_t id) const;
  // A raw message text from a page of `window` (for malformed envelopes).
  void raw_message(std::string_view window, std::string_view text);

  void close_button(std::string_view label) { window_close_requested(*app_, label); }
  void choose_menu(std::string_view item_id) { menu_chosen(*app_, item_id); }

  // Runs what is posted, then ends the run as the event loop's end does: the exit event to every
  // plug-in, then to the run-event callback. The exit code is the one the loop quit with (0 when
  // nothing quit it).
  RunOutcome finish();

 private:
  TestApp(std::unique_ptr<App> app, MemoryBackend* backend)
      : app_(std::move(app)), backend_(backend) {}
  std::unique_ptr<App> app_;
  MemoryBackend* backend_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<std::map<std::uint64_t, std::vector<PageReply>>> byte_replies_ =
      std::make_shared<std::map<std::uint64_t, std::vector<PageReply>>>();
};

}  // namespace webshell::testing
