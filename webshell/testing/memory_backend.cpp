/*
 * The backend keeps every record behind one mutex. Each operation first looks up the fault table,
 * then, under the lock, updates its window, script, message, menu or dialog records and appends a
 * line to the call log. Posted tasks wait in a queue that run_posted drains on the calling thread,
 * and the lock is released around each task so that a task may post, record or quit. Open dialogs
 * and scripted answers meet in match_dialogs, which pairs them first in, first out and posts each
 * answer as a task. A quit stops the draining and keeps the first exit code.
 */
#include <algorithm>

#include "webshell/testing.h"

namespace webshell::testing {

namespace {

// Gives the word that fault keys use for the node kind, as in "new_menu_node:submenu". The return
// after the switch covers a value outside the three enumerators.
std::string kind_name(MenuNode::Kind kind) {
  switch (kind) {
    case MenuNode::Kind::menu: return "menu";
    case MenuNode::Kind::submenu: return "submenu";
    case MenuNode::Kind::item: return "item";
  }
  return "item";
}

}  // namespace

// ---- records -------------------------------------------------------------------------------------

std::vector<std::string> MemoryBackend::calls() const {
  std::lock_guard hold(lock_);
  return calls_;
}
void MemoryBackend::clear_calls() {
  std::lock_guard hold(lock_);
  calls_.clear();
}
std::vector<std::string> MemoryBackend::open_windows() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> labels;
  // Labels come out in creation order because create_window appends to the vector and
  // destroy_window erases in place.
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}
std::optional<WindowConfig> MemoryBackend::window_config(std::string_view label) const {
  std::lock_guard hold(lock_);
  // create_window does not check for an existing label, so with duplicate labels the earliest
  // record still present is the one returned.
  for (const auto& [l, record] : windows_)
    if (l == label) return record.config;
  return std::nullopt;
}
std::optional<WindowState> MemoryBackend::window_state(std::string_view label) const {
  std::lock_guard hold(lock_);
  for (const auto& [l, record] : windows_)
    if (l == label) return record.state;
  return std::nullopt;
}
std::vector<std::string> MemoryBackend::scripts(std::string_view label) const {
  std::lock_guard hold(lock_);
  // The transparent comparator lets find take the string_view without building a string. An
  // unknown label gives an empty list, and destroy_window leaves these lists in place.
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>() : it->second;
}
std::vector<Json> MemoryBackend::page_messages(std::string_view label) const {
  std::lock_guard hold(lock_);
  auto it = messages_.find(label);
  return it == messages_.end() ? std::vector<Json>() : it->second;
}
std::vector<std::string> MemoryBackend::message_labels() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> labels;
  for (const auto& [label, list] : messages_) labels.push_back(label);
  return labels;
}
std::vector<Json> MemoryBackend::handler_payloads(std::string_view label,
                                                  std::uint64_t handler) const {
  std::vector<Json> out;
  // page_messages takes the lock itself, so this method must not hold lock_, which is a
  // non-recursive std::mutex. A message counts only when its kind is "handler" and its handler
  // field equals the id as a JSON number.
  for (const Json& m : page_messages(label)) {
    if (m.value("kind", "") == "handler" && m.value("handler", Json()) == Json(handler)) {
      out.push_back(m.value("payload", Json()));
    }
  }
  return out;
}
std::vector<MenuPtr> MemoryBackend::installed_menus() const {
  std::lock_guard hold(lock_);
  return menus_;
}
std::vector<MemoryBackend::TrayRecord> MemoryBackend::tray_icons() const {
  std::lock_guard hold(lock_);
  return trays_;
}
std::vector<std::string> MemoryBackend::opened_urls() const {
  std::lock_guard hold(lock_);
  return urls_;
}
std::vector<MemoryBackend::FileDialogRecord> MemoryBackend::file_dialogs() const {
  std::lock_guard hold(lock_);
  return file_dialogs_;
}
std::vector<MessageOptions> MemoryBackend::message_dialogs() const {
  std::lock_guard hold(lock_);
  return message_dialogs_;
}
bool MemoryBackend::quit_called() const {
  std::lock_guard hold(lock_);
  return quit_;
}
int MemoryBackend::quit_code() const {
  std::lock_guard hold(lock_);
  return quit_code_;
}

void MemoryBackend::record(std::string line) {
  std::lock_guard hold(lock_);
  calls_.push_back(std::move(line));
}

// Takes no lock, so callers must already hold lock_. The pointer points into the vector and is
// good only until windows_ next changes.
MemoryBackend::WindowRecord* MemoryBackend::find(std::string_view label) {
  for (auto& [l, record] : windows_)
    if (l == label) return &record;
  return nullptr;
}

// ---- faults --------------------------------------------------------------------------------------

void MemoryBackend::fail(std::string key, std::string message) {
  std::lock_guard hold(lock_);
  // Setting the same key again replaces the message. Faults never lapse on their own.
  faults_[std::move(key)] = std::move(message);
}
void MemoryBackend::clear_failures() {
  std::lock_guard hold(lock_);
  faults_.clear();
}
std::optional<std::string> MemoryBackend::fault(std::initializer_list<std::string> keys) const {
  std::lock_guard hold(lock_);
  // Keys are tried in the order given, and the first hit wins. When both "create_window" and
  // "create_window:main" are set, the general message is the one returned.
  for (const auto& key : keys) {
    auto it = faults_.find(key);
    if (it != faults_.end()) return it->second;
  }
  return std::nullopt;
}
Status MemoryBackend::faulted(std::initializer_list<std::string> keys) const {
  // An empty Status is success. Callers test it with !s and return a failing one unchanged.
  if (auto message = fault(keys)) return Error{*message};
  return {};
}

// ---- the loop ------------------------------------------------------------------------------------

Status MemoryBackend::init(App&) { return faulted({"init"}); }

// on_ready runs directly and the queue is drained once. With no other thread to wait for, an empty
// queue ends the run, giving 0 unless a task called quit, as quit(3) would give 3.
int MemoryBackend::run(std::function<void()> on_ready) {
  on_ready();
  run_posted();
  std::lock_guard hold(lock_);
  return quit_ ? quit_code_ : 0;
}

void MemoryBackend::quit(int exit_code) {
  {
    std::lock_guard hold(lock_);
    // Only the first quit sets the code: quit(1) then quit(2) leaves quit_code 1, yet both "quit
    // 1" and "quit 2" are logged.
    if (!quit_) {
      quit_ = true;
      quit_code_ = exit_code;
    }
    calls_.push_back("quit " + std::to_string(exit_code));
  }
  // Wakes run_posted_until, which may be waiting for a quit from another thread.
  posted_.notify_all();
}

void MemoryBackend::post(std::function<void()> task) {
  {
    std::lock_guard hold(lock_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

std::size_t MemoryBackend::run_posted() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard hold(lock_);
      // A quit is checked before each task, so tasks queued after it stay unrun. A task posted by
      // a running task joins the back and runs in this same call.
      if (quit_ || tasks_.empty()) return count;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++count;
  }
}

bool MemoryBackend::run_posted_until(const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so the timeout bounds the whole call rather than each wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_posted();
    if (done()) return true;
    std::unique_lock hold(lock_);
    // After a quit nothing more will run, so only done decides the answer.
    if (quit_) return done();
    // Wakes on a new task or a quit. If the deadline passes with neither, one last drain and check
    // of done decide the result.
    if (!posted_.wait_until(hold, deadline, [this] { return !tasks_.empty() || quit_; })) {
      hold.unlock();
      run_posted();
      return done();
    }
  }
}

std::size_t MemoryBackend::posted_count() const {
  std::lock_guard hold(lock_);
  return tasks_.size();
}

// ---- windows -------------------------------------------------------------------------------------

Status MemoryBackend::create_window(const WindowConfig& config) {
  // The fault check comes before taking the lock because fault() locks lock_ itself. A faulted
  // creation leaves no record and no call line.
  if (Status s = faulted({"create_window", "create_window:" + config.label}); !s) return s;
  std::lock_guard hold(lock_);
  WindowRecord record;
  record.config = config;
  record.state.title = config.title;
  record.state.visible = config.visible;
  record.state.resizable = config.resizable;
  record.state.decorated = config.decorations;
  record.state.inner_width = config.width;
  record.state.inner_height = config.height;
  // A window starts focused only if it is both visible and asks for focus. Other windows keep
  // their focus here, unlike in focus_window.
  record.state.focused = config.visible && config.focus;
  windows_.emplace_back(config.label, record);
  calls_.push_back("create_window " + config.label);
  return {};
}

// Expands to one Status method per window operation. It checks the keys "<op>" and "<op>:<label>",
// takes the lock, fails for an unknown label, applies `change` through w, and logs "<op> <label>".
// #op makes the fault key and the log word match the method name.
#define WEBSHELL_WINDOW_OP(op, change)                                               \
  Status MemoryBackend::op(std::string_view label) {                                 \
    const std::string l(label);                                                      \
    if (Status s = faulted({#op, std::string(#op ":") + l}); !s) return s;           \
    std::lock_guard hold(lock_);                                                     \
    WindowRecord* w = find(label);                                                   \
    if (!w) return Error{"no window labelled " + l};                                 \
    change;                                                                          \
    calls_.push_back(std::string(#op " ") + l);                                      \
    return {};                                                                       \
  }

WEBSHELL_WINDOW_OP(show_window, w->state.visible = true)
WEBSHELL_WINDOW_OP(hide_window, w->state.visible = false; w->state.focused = false)
WEBSHELL_WINDOW_OP(minimize_window, w->state.minimized = true; w->state.focused = false)
WEBSHELL_WINDOW_OP(unminimize_window, w->state.minimized = false)
WEBSHELL_WINDOW_OP(focus_window, for (auto& [other, r] : windows_) r.state.focused = false;
                   w->state.focused = true)
#undef WEBSHELL_WINDOW_OP

Status MemoryBackend::destroy_window(std::string_view label) {
  const std::string l(label);
  if (Status s = faulted({"destroy_window", "destroy_window:" + l}); !s) return s;
  std::lock_guard hold(lock_);
  // Only the window record goes. Its scripts and page messages are kept, so they can still be read
  // after the window closes.
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.first == label; });
  if (it == windows_.end()) return Error{"no window labelled " + l};
  windows_.erase(it);
  calls_.push_back("destroy_window " + l);
  return {};
}

Status MemoryBackend::evaluate_script(std::string_view label, std::string_view script) {
  const std::string l(label);
  if (Status s = faulted({"evaluate_script", "evaluate_script:" + l}); !s) return s;
  std::lock_guard hold(lock_);
  if (!find(label)) return Error{"no window labelled " + l};
  // The script list for a label is created on its first use.
  scripts_[l].emplace_back(script);
  calls_.push_back("evaluate_script " + l);
  return {};
}

Status MemoryBackend::send_to_page(std::string_view label, const std::string& message) {
  const std::string l(label);
  if (Status s = faulted({"send_to_page", "send_to_page:" + l}); !s) return s;
  std::lock_guard hold(lock_);
  if (!find(label)) return Error{"no window labelled " + l};
  // Parses without exceptions, so malformed text is stored as a discarded value instead of
  // throwing. No call line is written because page messages are kept apart.
  messages_[l].push_back(Json::parse(message, nullptr, false));
  return {};
}

// ---- menus and the tray --------------------------------------------------------------------------

Result<MenuPtr> MemoryBackend::new_menu_node(MenuNode::Kind kind, std::string_view id,
                                             std::string_view text, bool enabled,
                                             std::optional<std::string_view> accelerator) {
  // Keys run from general to specific: the operation, then the kind, then kind plus id, then kind
  // plus text. An item with id "queue" matches "new_menu_node:item:queue". On success the base
  // Backend builds the node, and no call line is logged.
  const std::string k = kind_name(kind);
  if (auto message = fault({"new_menu_node", "new_menu_node:" + k,
                            "new_menu_node:" + k + ":" + std::string(id),
                            "new_menu_node:" + k + ":" + std::string(text)})) {
    return Error{*message};
  }
  return Backend::new_menu_node(kind, id, text, enabled, accelerator);
}

Status MemoryBackend::append_menu_node(const MenuPtr& container, const MenuPtr& child) {
  // A null child skips the fault lookup and goes straight to the base implementation.
  if (child) {
    if (Status s = faulted({"append_menu_node", "append_menu_node:" + child->id,
                            "append_menu_node:" + child->text});
        !s) {
      return s;
    }
  }
  return Backend::append_menu_node(container, child);
}

Status MemoryBackend::install_application_menu(const MenuPtr& menu) {
  if (Status s = faulted({"install_application_menu"}); !s) return s;
  std::lock_guard hold(lock_);
  // Menus are kept in install order, so the last one is the menu currently shown.
  menus_.push_back(menu);
  calls_.push_back("install_application_menu");
  return {};
}

Status MemoryBackend::create_tray_icon(const MenuPtr& menu, const std::optional<Image>& image) {
  if (Status s = faulted({"create_tray_icon"}); !s) return s;
  std::lock_guard hold(lock_);
  trays_.push_back(TrayRecord{menu, image});
  calls_.push_back("create_tray_icon");
  return {};
}

// ---- desktop services ----------------------------------------------------------------------------

void MemoryBackend::match_dialogs() {
  // Called with the lock held; answers go through the queue like a real dialog's later reply.
  while (!file_answers_.empty() && !open_file_dialogs_.empty()) {
    // Pairs the oldest open dialog with the oldest answer until either side runs out. Leftovers on
    // either side wait for later calls. The callback runs only when the test drains the queue.
    auto done = std::move(open_file_dialogs_.front());
    open_file_dialogs_.pop_front();
    auto answer = std::move(file_answers_.front());
    file_answers_.pop_front();
    tasks_.push_back([done = std::move(done), answer = std::move(answer)] { done(answer); });
  }
  while (!message_answers_.empty() && !open_message_dialogs_.empty()) {
    auto done = std::move(open_message_dialogs_.front());
    open_message_dialogs_.pop_front();
    const bool answer = message_answers_.front();
    message_answers_.pop_front();
    tasks_.push_back([done = std::move(done), answer] { done(answer); });
  }
}

void MemoryBackend::file_dialog(const FileDialogOptions& options, bool save,
                                std::function<void(std::optional<std::vector<std::string>>)> done) {
  {
    std::lock_guard hold(lock_);
    file_dialogs_.push_back(FileDialogRecord{options, save});
    calls_.push_back(save ? "file_dialog save" : "file_dialog");
    // The dialog is queued before matching, so an answer given earlier is used at once. Even then,
    // the reply still waits for run_posted.
    open_file_dialogs_.push_back(std::move(done));
    match_dialogs();
  }
  // Matching may have queued a task, so a waiting run_posted_until is woken.
  posted_.notify_all();
}

void MemoryBackend::message_dialog(const MessageOptions& options, std::function<void(bool)> done) {
  {
    std::lock_guard hold(lock_);
    message_dialogs_.push_back(options);
    calls_.push_back("message_dialog");
    open_message_dialogs_.push_back(std::move(done));
    match_dialogs();
  }
  posted_.notify_all();
}

void MemoryBackend::answer_file_dialog(std::optional<std::vector<std::string>> paths) {
  {
    std::lock_guard hold(lock_);
    // An answer given before any dialog opens waits for the next dialog of that kind.
    file_answers_.push_back(std::move(paths));
    match_dialogs();
  }
  posted_.notify_all();
}

void MemoryBackend::answer_message_dialog(bool ok) {
  {
    std::lock_guard hold(lock_);
    message_answers_.push_back(ok);
    match_dialogs();
  }
  posted_.notify_all();
}

std::size_t MemoryBackend::open_dialog_count() const {
  std::lock_guard hold(lock_);
  // Counts the dialogs of both kinds still waiting for an answer.
  return open_file_dialogs_.size() + open_message_dialogs_.size();
}

Status MemoryBackend::open_external(std::string_view url) {
  if (Status s = faulted({"open_external"}); !s) return s;
  std::lock_guard hold(lock_);
  // The address is recorded exactly as given.
  urls_.emplace_back(url);
  calls_.push_back("open_external " + std::string(url));
  return {};
}

}  // namespace webshell::testing
