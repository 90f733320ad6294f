// The application manifest: everything the window shell needs to build an application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/access.h"
#include "webshell/result.h"

namespace webshell {

using Json = nlohmann::json;

class App;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part without the "-", empty when absent
  std::string build;  // build metadata without the "+", empty when absent

  // Parses "major.minor.patch[-pre][+build]".
  static Result<SemVer> parse(std::string_view text);
  // Standard text form: "1.0.0", "2.1.0-beta.1+7".
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// RGBA pixels, four bytes a pixel, rows from the top. Refers to pixels owned elsewhere.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// An image that owns its pixels (a copy handed to the tray, say).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  static Image copy_of(const ImageView& view) {
    return Image{view.width, view.height, {view.rgba.begin(), view.rgba.end()}};
  }
};

// Settings of one window. Sizes are logical pixels of the inner area.
struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // application page, resolved against the asset provider
  std::string title;                // empty: the window shell's default title
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool create_at_start = true;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool focus = true;
};

struct AssetEntry {
  std::string_view key;                  // path from the root, beginning with "/"
  std::span<const std::uint8_t> stored;  // the stored (compressed) bytes
};

// Serves the embedded application files.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare(App& app) = 0;
  // The plain bytes of the asset, or none when the key is unknown or its stream is damaged.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<AssetEntry> list() const = 0;
  virtual std::vector<std::string> page_hashes(std::string_view page_key) const = 0;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct SecuritySettings {
  std::optional<std::string> csp;           // none: pages are served without a policy
  std::optional<std::string> dev_csp;
  std::vector<std::string> capabilities;    // capability identifiers, in order
};

struct BuildSettings {
  std::string dev_url;        // parsed and checked while the manifest is built
  std::string frontend_dist;  // relative to the shell's source folder
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // sidecar names, e.g. "bin/quillorant-backend"
  std::string license_file;
};

struct Settings {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool global_page_api = false;
  BuildSettings build;
  BundleSettings bundle;
  Json plugins = Json::object();
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the build package name
};

struct Manifest {
  Settings settings;
  PackageInfo package;
  std::unique_ptr<AssetProvider> assets;
  std::optional<ImageView> default_window_icon;
  std::optional<ImageView> tray_icon;
  std::optional<std::vector<std::uint8_t>> app_icon_bytes;
  AccessAuthority access;
  std::vector<std::string> global_page_scripts;
};

}  // namespace webshell
