// The program's manifest: every member of the record, the real embedded web build and the icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "asset_gen.h"
#include "digest.h"
#include "manifest/context.h"
#include "manifest/embedded.h"

namespace quillorant {
namespace {

namespace fs = std::filesystem;

TEST(Manifest, DeclaresMainHiddenWithItsSizes) {
  const webshell::Manifest manifest = generated_context();
  ASSERT_EQ(manifest.settings.windows.size(), 1u);
  const webshell::WindowConfig& main = manifest.settings.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Quillorant");
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 1200);
  EXPECT_EQ(main.min_height, 750);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_TRUE(main.create_at_start);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.center);
}

TEST(Manifest, CarriesIdentityPackageBuildAndBundleSettings) {
  const webshell::Manifest manifest = generated_context();
  const auto& settings = manifest.settings;
  EXPECT_EQ(settings.identity.product_name, "Quillorant");
  EXPECT_EQ(settings.identity.version, QL_VERSION);  // the project's version
  EXPECT_EQ(settings.identity.identifier, std::string("com.") + QL_MAKER + ".quillorant");
  EXPECT_FALSE(settings.security.csp.has_value());
  EXPECT_FALSE(settings.security.dev_csp.has_value());
  EXPECT_EQ(settings.security.capabilities, (std::vector<std::string>{"main", "restore"}));
  EXPECT_FALSE(settings.global_page_api);
  EXPECT_EQ(settings.build.dev_url, "http://localhost:3000/");
  EXPECT_EQ(settings.build.frontend_dist, "../web/dist");
  EXPECT_EQ(settings.bundle.icons, (std::vector<std::string>{"icons/icon-quillorant.ico"}));
  EXPECT_EQ(settings.bundle.external_bin, (std::vector<std::string>{"bin/quillorant-backend"}));
  EXPECT_EQ(settings.bundle.license_file, "resources/EULA.rtf");
  EXPECT_EQ(settings.plugins, webshell::Json::object());

  EXPECT_EQ(manifest.package.name, "Quillorant");
  EXPECT_EQ(manifest.package.version.to_string(), QL_VERSION);
  EXPECT_EQ(manifest.package.authors, "");
  EXPECT_EQ(manifest.package.description, "");
  EXPECT_EQ(manifest.package.crate_name, "quillorant-app");
  EXPECT_FALSE(manifest.tray_icon.has_value());
  EXPECT_FALSE(manifest.app_icon_bytes.has_value());
  EXPECT_TRUE(manifest.global_page_scripts.empty());
}

TEST(Manifest, DefaultIconRefersToTheStoredPixels) {
  const webshell::Manifest manifest = generated_context();
  ASSERT_TRUE(manifest.default_window_icon.has_value());
  EXPECT_EQ(manifest.default_window_icon->width, 256u);
  EXPECT_EQ(manifest.default_window_icon->height, 256u);
  EXPECT_EQ(manifest.default_window_icon->rgba.size(), 262144u);
  EXPECT_EQ(manifest.default_window_icon->rgba.data(), embedded::app_icon_rgba().data());
}

TEST(Manifest, AccessTablesComeFromBothCapabilityFiles) {
  const webshell::Manifest manifest = generated_context();
  const webshell::CallerInfo main_page{true, "webshell://localhost/index.html", "main", "main"};
  EXPECT_TRUE(manifest.access.check("plugin:event|listen", main_page).allowed);
  EXPECT_TRUE(manifest.access.check("plugin:fs|write_file", main_page).allowed);
  EXPECT_FALSE(manifest.access.check("plugin:window|show", main_page).allowed);
}

TEST(Manifest, ServesEveryFileOfTheWebBuildExactly) {
  const webshell::Manifest manifest = generated_context();
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(QL_WEB_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = entry.path().lexically_relative(QL_WEB_DIST_DIR).generic_u8string();
    files["/" + std::string(relative.begin(), relative.end())] = tools::read_file(entry.path());
  }
  const auto listed = manifest.assets->list();
  ASSERT_EQ(listed.size(), files.size());
  for (const auto& entry : listed) {
    ASSERT_TRUE(files.count(std::string(entry.key))) << entry.key;
    const auto served = manifest.assets->get(entry.key);
    ASSERT_TRUE(served.has_value()) << entry.key;
    EXPECT_EQ(*served, files[std::string(entry.key)]) << entry.key;
  }
  EXPECT_TRUE(manifest.assets->get("/index.html").has_value());
  EXPECT_FALSE(manifest.assets->get("index.html").has_value());
  EXPECT_FALSE(manifest.assets->get("/Index.html").has_value());
  for (const std::string& hash : manifest.assets->page_hashes("/index.html")) {
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-"));
  }
}

TEST(WebAddress, ParsesAndChecksAddresses) {
  EXPECT_EQ(parse_web_address("http://localhost:3000/").value(), "http://localhost:3000/");
  EXPECT_EQ(parse_web_address("HTTP://LocalHost:3000").value(), "http://localhost:3000/");
  EXPECT_EQ(parse_web_address("https://example.com/a/b?c").value(), "https://example.com/a/b?c");
  for (const char* bad : {"", "localhost:3000", "http//localhost", "http://", "http://:3000/",
                          "http://host:70000/", "http://host:/", "http://ho st/", "ftp://host/",
                          "http://user@host/", "3http://host/"}) {
    EXPECT_FALSE(parse_web_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillorant
