#include "context.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include "asset_provider.h"
#include "embedded.h"
#include "webshell/capabilities.h"

#ifndef QL_MAKER
#define QL_MAKER "quillorant"
#endif
#ifndef QL_VERSION
#error "QL_VERSION is the project's version, set by the build"
#endif

namespace quillorant {
namespace {

constexpr std::string_view product_name = "Quillorant";
constexpr std::string_view version_text = QL_VERSION;
constexpr std::string_view dev_url = "http://localhost:3000/";

template <class T>
T or_throw(webshell::Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
  return std::move(result).value();
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

webshell::Result<std::string> parse_web_address(std::string_view text) {
  auto refuse = [&](std::string why) {
    return webshell::Error{"invalid address \"" + std::string(text) + "\": " + why};
  };
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refuse("it holds a blank or a control character");
  }
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return refuse("no scheme");
  std::string scheme(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return refuse("the scheme does not begin with a letter");
  for (char& c : scheme) {
    if (!is_scheme_char(c)) return refuse("bad character in the scheme");
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") return refuse("not an http or https address");

  std::string_view rest = text.substr(colon + 3);
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string path(path_start == std::string_view::npos ? "/" : rest.substr(path_start));
  if (path.front() != '/') path.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return refuse("user information is not accepted");

  std::string_view host = authority;
  std::string_view port;
  if (const auto last_colon = authority.rfind(':'); last_colon != std::string_view::npos) {
    host = authority.substr(0, last_colon);
    port = authority.substr(last_colon + 1);
    if (port.empty() || port.size() > 5) return refuse("bad port");
    for (const char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return refuse("bad port");
    }
    if (std::stoul(std::string(port)) > 65535) return refuse("port out of range");
  }
  if (host.empty()) return refuse("no host");
  std::string normal_host;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return refuse("bad character in the host");
    normal_host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string normal = scheme + "://" + normal_host;
  if (!port.empty()) normal += ":" + std::string(port);
  return normal + path;
}

webshell::Manifest generated_context() {
  webshell::Manifest manifest;
  webshell::Settings& settings = manifest.settings;

  settings.identity.product_name = product_name;
  settings.identity.version = version_text;
  settings.identity.identifier = "com." + std::string(QL_MAKER) + ".quillorant";

  webshell::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Quillorant";
  main.width = 1400;
  main.height = 900;
  main.min_width = 1200;
  main.min_height = 750;
  main.create_at_start = true;
  main.visible = false;
  main.resizable = true;
  main.center = false;
  settings.windows = {main};

  settings.security.csp = std::nullopt;
  settings.security.dev_csp = std::nullopt;
  settings.security.capabilities = {"main", "restore"};
  settings.global_page_api = false;

  settings.build.dev_url = or_throw(parse_web_address(dev_url), "development URL");
  settings.build.frontend_dist = "../web/dist";
  settings.bundle.icons = {"icons/icon-quillorant.ico"};
  settings.bundle.license_file = "resources/EULA.rtf";
  settings.bundle.external_bin = {"bin/quillorant-backend"};
  settings.plugins = webshell::Json::object();

  // Nothing is decompressed here: the provider only refers to the stored streams.
  manifest.assets = make_asset_provider(embedded::web_assets(), embedded::web_assets_hashes());

  manifest.package.name = product_name;
  manifest.package.version = or_throw(webshell::SemVer::parse(version_text), "package version");
  manifest.package.authors = "";
  manifest.package.description = "";
  manifest.package.crate_name = "quillorant-app";

  manifest.access = or_throw(
      webshell::resolve_capabilities({embedded::capability_file("main.json"),
                                      embedded::capability_file("restore.json")}),
      "access control");

  manifest.default_window_icon =
      webshell::ImageView{embedded::app_icon_size, embedded::app_icon_size, embedded::app_icon_rgba()};
  manifest.tray_icon = std::nullopt;
  manifest.app_icon_bytes = std::nullopt;
  manifest.global_page_scripts.clear();
  return manifest;
}

webshell::Manifest build_app_context() { return generated_context(); }

}  // namespace quillorant
