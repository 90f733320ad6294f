// The application object behind the public handle, shared by the core, its services and the
// plug-ins. Everything here is touched on the event-loop thread only, except where a member says
// it has its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/app.h"
#include "webshell/backend.h"
#include "webshell/fs_scope.h"

namespace webshell {

struct AppBuilder::Pieces {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<WindowEventListener> window_listeners;
  Status (*setup_hook)(App& app) = nullptr;
  CommandHandler command_handler = nullptr;
};

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  Manifest manifest;
  std::unique_ptr<Backend> backend;  // declared before the plug-ins, so it outlives them
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<WindowEventListener> window_listeners;
  Status (*setup_hook)(App& app) = nullptr;
  CommandHandler command_handler = nullptr;
  RunEventHandler run_handler = nullptr;

  std::vector<std::string> windows;  // labels of the windows that exist, in creation order

  struct Listener {
    std::string event;
    std::string webview;
    std::uint64_t handler = 0;
  };
  std::vector<Listener> listeners;  // in the order registered

  std::recursive_mutex menu_lock;  // a listener may look at the list while it is being walked
  std::vector<MenuListener> menu_listeners;
  std::optional<MenuPtr> app_menu;
  struct Tray {
    TrayIcon icon;
    MenuPtr menu;
  };
  std::vector<Tray> trays;
  std::uint64_t next_node_id = 1;

  std::shared_ptr<FsScope> fs_scope = std::make_shared<FsScope>();
  std::optional<std::filesystem::path> sidecar_directory;
  std::shared_ptr<detail::StagingRecord> staging_record;

  bool ready_done = false;
  std::optional<std::string> setup_failure;

  bool has_window(std::string_view label) const;
  // The plug-ins' event hooks, then the application's callback.
  void raise_run_event(RunEvent& event);
};

namespace detail {

// Routes one call from a page; `respond` is called exactly once, possibly later.
void route_command(App& app, const CallerInfo& caller, std::string name, Payload payload,
                   Json bytes_args, Command::Responder respond, UnreadableArgs unreadable);
// Serialises JSON for a page; text that is not valid UTF-8 is replaced, never thrown on.
std::string to_page_text(const Json& value);

// Core services: each answers `command` exactly once.
void app_service(Command& command, std::string_view name);
void event_service(Command& command, std::string_view name);
void path_service(Command& command, std::string_view name);
void window_service(Command& command, std::string_view name);
void webview_service(Command& command, std::string_view name);
void unsupported_service(Command& command, std::string_view ns, std::string_view name);

}  // namespace detail
}  // namespace webshell
