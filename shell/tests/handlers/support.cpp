#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>

#include "shell.h"
#include "startup.h"
#include "webshell/capabilities.h"

namespace quillorant {

namespace {
int kill_calls = 0;
}  // namespace

// Stands in for the per-OS routine: handler tests must never end real processes.
void kill_backend_tree() { ++kill_calls; }

namespace test {
namespace {

constexpr std::uint8_t icon_pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr std::string_view page_capability = R"({
  "identifier": "pages",
  "windows": ["main", "splash"],
  "webviews": [],
  "local": true,
  "remote": [],
  "permissions": ["core:default", "fs:default"]
})";

}  // namespace

int kill_backend_tree_calls() { return kill_calls; }
void reset_kill_backend_tree_calls() { kill_calls = 0; }

namespace {

// The handlers serve no pages of their own: an application with no embedded files will do.
class NoAssets final : public webshell::AssetProvider {
 public:
  void prepare(webshell::App&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  std::vector<webshell::AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
};

}  // namespace

webshell::Manifest test_manifest(const ManifestOptions& options) {
  webshell::Manifest manifest;
  manifest.settings.identity = {"Quillorant", options.version, "com.quillorant.quillorant"};
  if (options.with_main) {
    webshell::WindowConfig main;
    main.title = "Quillorant";
    main.width = 1400;
    main.height = 900;
    main.min_width = 1200;
    main.min_height = 750;
    main.visible = false;
    manifest.settings.windows = {main};
  }
  manifest.settings.bundle.external_bin = {"bin/quillorant-backend"};
  manifest.package.name = "Quillorant";
  auto version = webshell::SemVer::parse(options.version);
  if (!version) throw std::runtime_error(version.error().message);
  manifest.package.version = version.value();
  manifest.assets = std::make_unique<NoAssets>();
  if (options.with_icon) manifest.default_window_icon = webshell::ImageView{2, 2, icon_pixels};
  auto access = webshell::resolve_capabilities({page_capability});
  if (!access) throw std::runtime_error(access.error().message);
  manifest.access = std::move(access.value());
  return manifest;
}

webshell::testing::TestApp build_shell_app(const ManifestOptions& options) {
  auto built = webshell::testing::TestApp::build(assemble_builder(), test_manifest(options));
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(built.value());
}

webshell::testing::TestApp ready_shell_app(const ManifestOptions& options) {
  auto app = build_shell_app(options);
  if (auto failure = app.ready(on_run_event)) throw std::runtime_error(*failure);
  return app;
}

bool has_window(webshell::testing::TestApp& app, std::string_view label) {
  const auto windows = app.backend().open_windows();
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}

void listen_in_main(webshell::testing::TestApp& app) {
  for (const auto& [event, handler] : {std::pair{"nav", 1}, std::pair{"app://quit", 2}}) {
    auto reply = app.invoke("main", "plugin:event|listen", {{"event", event}, {"handler", handler}});
    if (!reply || !reply->ok) throw std::runtime_error(std::string("cannot listen for ") + event);
  }
}

std::vector<std::string> page_events(webshell::testing::TestApp& app) {
  std::vector<std::string> events;
  for (const webshell::Json& message : app.backend().page_messages("main")) {
    if (message.value("kind", "") != "handler") continue;
    const auto handler = message.value("handler", 0);
    const std::string name = handler == 1 ? "nav" : handler == 2 ? "app://quit" : "?";
    events.push_back(name + " " + message["payload"].dump());
  }
  return events;
}

std::string absolute_folder(const std::string& name) {
  const std::u8string text = (std::filesystem::temp_directory_path() / name).u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  put_env(name_, value);
}

EnvGuard::~EnvGuard() { put_env(name_, saved_); }

std::string capture_fd(int fd, const std::function<void()>& work) {
  std::fflush(nullptr);
  std::FILE* sink = std::tmpfile();
  const int saved = ::dup(fd);
  ::dup2(::fileno(sink), fd);
  work();
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
  std::string text;
  std::rewind(sink);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, got);
  std::fclose(sink);
  return text;
}

}  // namespace test
}  // namespace quillorant
