// The generated asset table over a small folder, the provider that serves it, and the icon pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asset_gen.h"
#include "asset_provider.h"
#include "digest.h"
#include "embedded.h"

namespace quillorant::embedded {
std::span<const StoredAsset> fixture_assets();
std::span<const std::string_view> fixture_assets_hashes();
}  // namespace quillorant::embedded

namespace {

namespace fs = std::filesystem;
using quillorant::embedded::StoredAsset;
using Bytes = std::vector<std::uint8_t>;

std::map<std::string, Bytes> fixture_files() {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(QL_FIXTURE_DIST)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = entry.path().lexically_relative(QL_FIXTURE_DIST).generic_u8string();
    files["/" + std::string(relative.begin(), relative.end())] = quillorant::tools::read_file(entry.path());
  }
  return files;
}

std::unique_ptr<webshell::AssetProvider> fixture_provider() {
  return quillorant::make_asset_provider(quillorant::embedded::fixture_assets(),
                                         quillorant::embedded::fixture_assets_hashes());
}

TEST(AssetTable, HoldsEveryFileByItsPathAndDecompressesToItExactly) {
  const auto files = fixture_files();
  const auto table = quillorant::embedded::fixture_assets();
  ASSERT_EQ(table.size(), files.size());
  const auto provider = fixture_provider();
  for (const auto& [key, bytes] : files) {
    const auto served = provider->get(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(*served, bytes) << key;
  }
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const StoredAsset& a, const StoredAsset& b) { return a.key < b.key; }));
}

TEST(AssetProvider, LooksKeysUpExactly) {
  const auto provider = fixture_provider();
  EXPECT_TRUE(provider->get("/index.html").has_value());
  for (const char* key : {"index.html", "/Index.html", "/index.html ", "/index.htm", "", "/",
                          "//index.html", "/assets/../index.html"}) {
    EXPECT_FALSE(provider->get(key).has_value()) << '"' << key << '"';
  }
}

TEST(AssetProvider, ServesAnEmptyFileAsNoBytes) {
  const auto served = fixture_provider()->get("/empty.txt");
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->empty());
}

TEST(AssetProvider, ListsTheStoredStreamsWithoutCopying) {
  const auto table = quillorant::embedded::fixture_assets();
  const auto entries = fixture_provider()->list();
  ASSERT_EQ(entries.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(entries[i].key, table[i].key);
    EXPECT_EQ(entries[i].stored.data(), table[i].stream.data());
    EXPECT_EQ(entries[i].stored.size(), table[i].stream.size());
  }
}

// A damaged stream is served like a missing file, however it is damaged.
TEST(AssetProvider, GivesNoneForAStreamThatDoesNotDecompress) {
  const auto files = fixture_files();
  const Bytes& plain = files.at("/sub/data.bin");
  const Bytes good = quillorant::tools::brotli_compress(plain);

  // Brotli carries no checksum: bytes changed inside a stored (raw) block decode to other bytes
  // without an error. Damage to the coded structure is what a decoder notices, so the flips go
  // into the compressed text of a page.
  const Bytes& page = files.at("/index.html");
  Bytes flipped = quillorant::tools::brotli_compress(page);
  for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 8; ++i) flipped[i] ^= 0x5A;
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes trailing = good;
  trailing.push_back(0x00);
  const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF};

  const std::vector<StoredAsset> table{
      {"/good", good}, {"/flipped", flipped}, {"/cut", cut}, {"/trailing", trailing}, {"/garbage", garbage}};
  const auto provider = quillorant::make_asset_provider(table, {});
  ASSERT_EQ(provider->get("/good"), plain);
  for (const char* key : {"/flipped", "/cut", "/trailing", "/garbage"}) {
    EXPECT_FALSE(provider->get(key).has_value()) << key;
  }
}

TEST(AssetProvider, PageHashesAreTheScriptsContentHashes) {
  const auto files = fixture_files();
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) expected.push_back(quillorant::tools::csp_hash(bytes));
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(fixture_provider()->page_hashes("/index.html"), expected);
  for (const std::string& hash : expected) EXPECT_EQ(hash.size(), 53u);
}

// ---- icon pixels ---------------------------------------------------------------------------------

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// An icon file with one 2 × 2 32-bit BMP entry: rows as stored (bottom row first when bottom_up).
Bytes two_by_two_icon(const std::vector<Bytes>& stored_rows, bool bottom_up, const Bytes& mask_rows = {}) {
  Bytes image;
  put_u32(image, 40);
  put_u32(image, 2);
  put_u32(image, static_cast<std::uint32_t>(bottom_up ? 4 : -4));
  put_u16(image, 1);
  put_u16(image, 32);
  for (int i = 0; i < 6; ++i) put_u32(image, 0);
  for (const Bytes& row : stored_rows) image.insert(image.end(), row.begin(), row.end());
  if (mask_rows.empty()) {
    image.insert(image.end(), 8, 0);
  } else {
    image.insert(image.end(), mask_rows.begin(), mask_rows.end());
  }
  Bytes ico;
  put_u16(ico, 0);
  put_u16(ico, 1);
  put_u16(ico, 1);
  ico.insert(ico.end(), {2, 2, 0, 0});
  put_u16(ico, 1);
  put_u16(ico, 32);
  put_u32(ico, static_cast<std::uint32_t>(image.size()));
  put_u32(ico, 22);
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

TEST(IconPixels, FlipsBottomUpRowsAndTurnsBgraIntoRgba) {
  // Stored bottom row first: B,G,R,A per pixel.
  const Bytes bottom{1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes top{9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes expected{11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(quillorant::tools::icon_rgba(two_by_two_icon({bottom, top}, true), 2), expected);
  EXPECT_EQ(quillorant::tools::icon_rgba(two_by_two_icon({top, bottom}, false), 2), expected);
}

TEST(IconPixels, TakesTransparencyFromTheMaskWhenNoAlphaIsStored) {
  const Bytes bottom{1, 2, 3, 0, 5, 6, 7, 0};
  const Bytes top{9, 10, 11, 0, 13, 14, 15, 0};
  // Mask rows of 4 bytes each, bottom first: bottom-left transparent, top-right transparent.
  const Bytes mask{0x80, 0, 0, 0, 0x40, 0, 0, 0};
  const auto rgba = quillorant::tools::icon_rgba(two_by_two_icon({bottom, top}, true, mask), 2);
  EXPECT_EQ(rgba[3], 255);   // top-left
  EXPECT_EQ(rgba[7], 0);     // top-right
  EXPECT_EQ(rgba[11], 0);    // bottom-left
  EXPECT_EQ(rgba[15], 255);  // bottom-right
}

TEST(IconPixels, RefusesIconsWithoutAUsableEntry) {
  const Bytes row(8, 0);
  EXPECT_THROW(quillorant::tools::icon_rgba(two_by_two_icon({row, row}, true), 256), std::runtime_error);
  Bytes png = two_by_two_icon({row, row}, true);
  const Bytes signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(signature.begin(), signature.end(), png.begin() + 22);
  EXPECT_THROW(quillorant::tools::icon_rgba(png, 2), std::runtime_error);
  EXPECT_THROW(quillorant::tools::icon_rgba(Bytes{1, 2, 3}, 2), std::runtime_error);
}

TEST(IconPixels, TheProgramIconIsItsLargeEntryAsRgba) {
  const auto pixels = quillorant::embedded::app_icon_rgba();
  ASSERT_EQ(pixels.size(), 262144u);
  const auto expected = quillorant::tools::icon_rgba(quillorant::tools::read_file(QL_ICON_FILE), 256);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), expected.begin(), expected.end()));
  // The artwork has transparent corners and an opaque middle.
  EXPECT_EQ(pixels[3], 0);
  EXPECT_EQ(pixels[(128 * 256 + 128) * 4 + 3], 255);
}

}  // namespace
