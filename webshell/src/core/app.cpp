// Building and running the application; windows and their events; events to pages.
#include <algorithm>
#include <utility>

#include "core/app_state.h"
#include "core/host.h"
#include "core/path_text.h"
#include "core/injected_scripts.h"
#include "core/run_steps.h"
#include "plugins/fs_staging_record.h"

void std::default_delete<webshell::App>::operator()(webshell::App* app) const { delete app; }

namespace webshell {

// ---- builder -----------------------------------------------------------------------------------

AppBuilder::AppBuilder() : pieces_(std::make_unique<Pieces>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

void AppBuilder::register_plugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) pieces_->plugins.push_back(std::move(plugin));
}
void AppBuilder::add_window_event_listener(WindowEventListener listener) {
  if (listener) pieces_->window_listeners.push_back(listener);
}
void AppBuilder::set_setup_hook(Status (*hook)(App& app)) { pieces_->setup_hook = hook; }
void AppBuilder::set_command_handler(CommandHandler handler) { pieces_->command_handler = handler; }

AppBuilder new_app_builder() { return AppBuilder(); }

Result<std::unique_ptr<App>> build_application(AppBuilder builder, Manifest manifest,
                                               std::unique_ptr<Backend> platform) {
  if (!platform) return Error{"no window-shell platform was given"};
  auto app = std::make_unique<App>();
  app->manifest = std::move(manifest);
  app->backend = std::move(platform);
  AppBuilder::Pieces& pieces = builder.pieces();
  app->plugins = std::move(pieces.plugins);
  app->window_listeners = std::move(pieces.window_listeners);
  app->setup_hook = pieces.setup_hook;
  app->command_handler = pieces.command_handler;

  if (Status s = app->backend->init(*app); !s) return s.error();
  for (auto& plugin : app->plugins) {
    if (Status s = plugin->setup(*app); !s) {
      return Error{"plugin " + std::string(plugin->name()) + " failed to set up: " +
                   s.error().message};
    }
  }
  if (app->manifest.assets) app->manifest.assets->prepare(*app);
  return app;
}

// ---- the run -----------------------------------------------------------------------------------

bool App::has_window(std::string_view label) const {
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}

void App::raise_run_event(RunEvent& event) {
  for (auto& plugin : plugins) plugin->on_run_event(*this, event);
  if (run_handler) run_handler(*this, event);
}

namespace detail {

std::optional<std::string> handle_ready(App& app, RunEventHandler on_run_event) {
  app.run_handler = on_run_event;
  if (app.ready_done) return app.setup_failure;
  app.ready_done = true;
  for (const WindowConfig& config : app.manifest.settings.windows) {
    if (!config.create_at_start) continue;
    auto window = create_window(app, config);
    if (!window) {
      app.setup_failure = "Failed to setup app: " + window.error().message;
      app.backend->quit(101);
      return app.setup_failure;
    }
  }
  if (app.setup_hook) {
    if (Status s = app.setup_hook(app); !s) {
      app.setup_failure =
          "Failed to setup app: error encountered during setup hook: " + s.error().message;
      app.backend->quit(101);
      return app.setup_failure;
    }
  }
  RunEvent ready(RunEventKind::ready);
  app.raise_run_event(ready);
  return std::nullopt;
}

RunOutcome finish_run(App& app, int exit_code) {
  RunEvent end(RunEventKind::exit, app.setup_failure ? 101 : exit_code);
  if (app.setup_failure) {
    // The application never ran; the plug-ins still let go of what they started.
    for (auto& plugin : app.plugins) plugin->on_run_event(app, end);
    return RunOutcome{101, app.setup_failure};
  }
  app.raise_run_event(end);
  return RunOutcome{exit_code, std::nullopt};
}

}  // namespace detail

RunOutcome run_application(App& app, RunEventHandler on_run_event) {
  app.run_handler = on_run_event;
  int code = app.backend->run([&app, on_run_event] { (void)detail::handle_ready(app, on_run_event); });
  return detail::finish_run(app, code);
}

void exit_application(App& app, int exit_code) {
  App* target = &app;
  app.backend->post([target, exit_code] {
    RunEvent request(RunEventKind::exit_requested, exit_code);
    target->raise_run_event(request);
    if (!request.exit_prevented()) target->backend->quit(exit_code);
  });
}

void post_task(App& app, std::function<void()> task) { app.backend->post(std::move(task)); }
Backend& backend(App& app) { return *app.backend; }

// ---- windows -----------------------------------------------------------------------------------

namespace {

Error no_window(std::string_view label) {
  return Error{"window not found: " + std::string(label)};
}

void raise_window_event(App& app, std::string_view label, WindowEvent& event) {
  Window window(app, std::string(label));
  for (WindowEventListener listener : app.window_listeners) listener(window, event);
  RunEvent run_event(RunEventKind::window_event, 0, std::string(label));
  app.raise_run_event(run_event);
}

void forget_page_listeners(App& app, std::string_view webview) {
  std::erase_if(app.listeners, [&](const App::Listener& l) { return l.webview == webview; });
}

// A close that is carried out: the request goes to the listeners, which may veto it.
void carry_out_close(App& app, const std::string& label) {
  if (!app.has_window(label)) return;
  WindowEvent request(WindowEventKind::close_requested);
  raise_window_event(app, label, request);
  if (request.close_prevented() || !app.has_window(label)) return;
  if (Status s = app.backend->destroy_window(label); !s) return;
  std::erase(app.windows, label);
  forget_page_listeners(app, label);
  WindowEvent destroyed(WindowEventKind::destroyed);
  raise_window_event(app, label, destroyed);
}

template <class Op>
Status on_window(const Window& window, Op op) {
  App& app = window.app();
  if (!app.has_window(window.label())) return no_window(window.label());
  return op(*app.backend, window.label());
}

}  // namespace

void prevent_close(WindowEvent& event) { event.prevented_ = true; }

Result<Window> create_window(App& app, const WindowConfig& config) {
  if (config.label.empty()) return Error{"a window needs a label"};
  if (app.has_window(config.label)) {
    return Error{"a window with the label `" + config.label + "` already exists"};
  }
  if (Status s = app.backend->create_window(config); !s) return s.error();
  app.windows.push_back(config.label);
  return Window(app, config.label);
}

std::optional<Window> get_window(App& app, std::string_view label) {
  if (!app.has_window(label)) return std::nullopt;
  return Window(app, std::string(label));
}

Status show_window(const Window& window) {
  return on_window(window, [](Backend& b, std::string_view l) { return b.show_window(l); });
}
Status hide_window(const Window& window) {
  return on_window(window, [](Backend& b, std::string_view l) { return b.hide_window(l); });
}
Status focus_window(const Window& window) {
  return on_window(window, [](Backend& b, std::string_view l) { return b.focus_window(l); });
}
Status minimize_window(const Window& window) {
  return on_window(window, [](Backend& b, std::string_view l) { return b.minimize_window(l); });
}
Status unminimize_window(const Window& window) {
  return on_window(window, [](Backend& b, std::string_view l) { return b.unminimize_window(l); });
}
Status evaluate_script(const Window& window, std::string_view script) {
  return on_window(window,
                   [script](Backend& b, std::string_view l) { return b.evaluate_script(l, script); });
}

Status close_window(const Window& window) {
  App& app = window.app();
  if (!app.has_window(window.label())) return no_window(window.label());
  App* target = &app;
  app.backend->post([target, label = window.label()] { carry_out_close(*target, label); });
  return {};
}

void window_close_requested(App& app, std::string_view label) {
  carry_out_close(app, std::string(label));
}

void window_event(App& app, std::string_view label, WindowEventKind kind) {
  if (kind == WindowEventKind::close_requested) {
    window_close_requested(app, label);
    return;
  }
  WindowEvent event(kind);
  raise_window_event(app, label, event);
  if (kind == WindowEventKind::destroyed) {
    std::erase(app.windows, std::string(label));
    forget_page_listeners(app, label);
  }
}

void page_reset(App& app, std::string_view label) { forget_page_listeners(app, label); }

// ---- events to pages ---------------------------------------------------------------------------

Status emit_to_handler(App& app, std::string_view webview_label, std::uint64_t handler_id,
                       const Json& payload) {
  Json message = {{"kind", "handler"}, {"handler", handler_id}, {"payload", payload}};
  return app.backend->send_to_page(webview_label, detail::to_page_text(message));
}

Status emit_event(App& app, std::string_view event, const Json& payload) {
  // A copy: a page that is sent the event cannot change the list under us.
  std::vector<App::Listener> targets;
  for (const auto& l : app.listeners)
    if (l.event == event) targets.push_back(l);
  Status result;
  for (const auto& l : targets) {
    Status s = emit_to_handler(app, l.webview, l.handler, payload);
    if (!s && result) result = s;
  }
  return result;
}

// ---- application information -------------------------------------------------------------------

const SemVer& package_version(const App& app) { return app.manifest.package.version; }
std::optional<ImageView> default_window_icon(const App& app) {
  return app.manifest.default_window_icon;
}
const Manifest& manifest(const App& app) { return app.manifest; }

std::string_view shell_version() { return "1.0.0"; }

std::vector<std::string> page_scripts(const App& app) {
  std::vector<std::string> scripts;
  for (const auto& plugin : app.plugins)
    for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
  for (const auto& script : app.manifest.global_page_scripts) scripts.push_back(script);
  return scripts;
}

const AssetProvider& assets(const App& app) { return *app.manifest.assets; }

std::shared_ptr<FsScope> get_file_system_scope(App& app) { return app.fs_scope; }

Status allow_directory_recursive(FsScope& scope, const std::filesystem::path& folder) {
  return scope.allow_directory_recursive(folder);
}

namespace {

// <data home>/<application>/staging, the data home as the system keeps it for programs.
std::filesystem::path default_staging_folder(const App& app) {
  std::filesystem::path home;
  const std::string local = detail::windows_host() ? detail::environment_text("LOCALAPPDATA") : "";
  const std::string xdg = detail::environment_text("XDG_DATA_HOME");
  if (!local.empty()) home = detail::path_of(local);
  else if (!xdg.empty() && detail::path_of(xdg).is_absolute()) home = detail::path_of(xdg);
  else home = detail::path_of(detail::environment_text(detail::kHomeVariable)) / ".local" / "share";
  const auto& identity = app.manifest.settings.identity;
  std::string name;
  for (const char c : identity.product_name.empty() ? identity.identifier : identity.product_name) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' || lower == '_' || lower == '.') {
      name += lower;
    }
  }
  return home / (name.empty() ? "webshell" : name) / "staging";
}

}  // namespace

void set_staging_record_folder(App& app, std::filesystem::path folder) {
  app.staging_record = std::make_shared<detail::StagingRecord>(std::move(folder));
}

std::shared_ptr<detail::StagingRecord> staging_record(App& app) {
  if (!app.staging_record) {
    app.staging_record = std::make_shared<detail::StagingRecord>(default_staging_folder(app));
  }
  return app.staging_record;
}

void sweep_staging_leftovers(App& app) { staging_record(app)->sweep(); }

void set_sidecar_directory(App& app, std::filesystem::path folder) {
  app.sidecar_directory = std::move(folder);
}

std::optional<std::filesystem::path> sidecar_directory(const App& app) {
  return app.sidecar_directory;
}

}  // namespace webshell
