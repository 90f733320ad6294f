#include "asset_gen.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "digest.h"

namespace quillorant::tools {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
         std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A string literal that keeps every byte; octal escapes cannot run into the next character.
std::string cpp_string_literal(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      literal += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      literal += escaped;
    }
  }
  return literal + "\"";
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 24 == 0) ? "\n    " : "";
    out += std::to_string(bytes[i]);
    out += ',';
  }
  out += "\n";
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<SourceFile> collect_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw std::runtime_error("no web build at " + folder.string() + " (build the web interface first)");
  }
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = entry.path().lexically_relative(folder).generic_u8string();
    files.push_back({"/" + std::string(relative.begin(), relative.end()), read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  const bool has_index = std::any_of(files.begin(), files.end(),
                                     [](const SourceFile& f) { return f.key == "/index.html"; });
  if (!has_index) throw std::runtime_error(folder.string() + " holds no index.html");
  return files;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
  std::size_t size = stream.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), plain.data(), &size, stream.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  stream.resize(size);
  return stream;
}

std::vector<std::string> script_hashes(const std::vector<SourceFile>& files) {
  std::vector<std::string> hashes;
  for (const SourceFile& file : files) {
    if (file.key.ends_with(".js")) hashes.push_back(csp_hash(file.bytes));
  }
  return hashes;
}

std::vector<std::uint8_t> icon_rgba(std::span<const std::uint8_t> ico, std::uint32_t size) {
  const std::string wanted = std::to_string(size) + " x " + std::to_string(size);
  if (ico.size() < 6 || read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) {
    throw std::runtime_error("not an icon file");
  }
  const std::size_t count = read_u16(ico, 4);
  if (ico.size() < 6 + 16 * count) throw std::runtime_error("icon directory is cut short");
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = 6 + 16 * n;
    const std::uint32_t width = ico[at] == 0 ? 256 : ico[at];
    const std::uint32_t height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    if (width != size || height != size) continue;
    const std::size_t length = read_u32(ico, at + 8);
    const std::size_t offset = read_u32(ico, at + 12);
    if (offset > ico.size() || length > ico.size() - offset) throw std::runtime_error("icon entry lies outside the file");
    const auto image = ico.subspan(offset, length);
    if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G') {
      throw std::runtime_error("the " + wanted + " icon entry is PNG; a 32-bit BMP entry is needed");
    }
    if (image.size() < 40) throw std::runtime_error("the " + wanted + " icon entry is cut short");
    const std::uint32_t header = read_u32(image, 0);
    const auto bmp_width = static_cast<std::int32_t>(read_u32(image, 4));
    const auto bmp_height = static_cast<std::int32_t>(read_u32(image, 8));
    const std::uint16_t bits = read_u16(image, 14);
    const std::uint32_t compression = read_u32(image, 16);
    if (header < 40 || bits != 32 || compression != 0 || bmp_width != static_cast<std::int32_t>(size)) {
      throw std::runtime_error("the " + wanted + " icon entry is not an uncompressed 32-bit BMP");
    }
    // An icon's BMP height counts the colour rows and the mask rows; negative means top-down.
    const std::uint32_t rows_total = static_cast<std::uint32_t>(bmp_height < 0 ? -bmp_height : bmp_height);
    if (rows_total != size && rows_total != 2 * size) throw std::runtime_error("unexpected BMP height in the " + wanted + " entry");
    const bool bottom_up = bmp_height > 0;
    const std::size_t stride = std::size_t(size) * 4;
    const std::size_t mask_stride = (std::size_t(size) + 31) / 32 * 4;
    const std::size_t colour_bytes = stride * size;
    if (image.size() < header + colour_bytes) throw std::runtime_error("the " + wanted + " entry's pixels are cut short");
    const auto colour = image.subspan(header, colour_bytes);
    const bool has_mask = image.size() >= header + colour_bytes + mask_stride * size;

    std::vector<std::uint8_t> rgba(colour_bytes);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < size; ++y) {
      const std::uint32_t source_row = bottom_up ? size - 1 - y : y;
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::size_t from = source_row * stride + std::size_t(x) * 4;
        const std::size_t to = std::size_t(y) * stride + std::size_t(x) * 4;
        rgba[to] = colour[from + 2];
        rgba[to + 1] = colour[from + 1];
        rgba[to + 2] = colour[from];
        rgba[to + 3] = colour[from + 3];
        any_alpha = any_alpha || colour[from + 3] != 0;
      }
    }
    // Old-style icons leave the alpha bytes empty and say transparency with the mask alone.
    if (!any_alpha && has_mask) {
      const auto mask = image.subspan(header + colour_bytes, mask_stride * size);
      for (std::uint32_t y = 0; y < size; ++y) {
        const std::uint32_t source_row = bottom_up ? size - 1 - y : y;
        for (std::uint32_t x = 0; x < size; ++x) {
          const bool transparent = (mask[source_row * mask_stride + x / 8] >> (7 - x % 8)) & 1;
          rgba[std::size_t(y) * stride + std::size_t(x) * 4 + 3] = transparent ? 0 : 255;
        }
      }
    }
    return rgba;
  }
  throw std::runtime_error("the icon file has no " + wanted + " entry");
}

std::string asset_table_source(const std::vector<SourceFile>& files, const std::string& symbol) {
  std::string out =
      "// Generated at build time from the web build; do not edit.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"asset_table.h\"\n\nnamespace quillorant::embedded {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto stream = brotli_compress(files[i].bytes);
    out += "// " + std::to_string(files[i].bytes.size()) + " plain bytes\n";
    out += "alignas(16) constexpr std::uint8_t stream_" + std::to_string(i) + "[] = {";
    append_bytes(out, stream);
    out += "};\n\n";
  }
  out += "constexpr StoredAsset table[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "    {" + cpp_string_literal(files[i].key) + ", stream_" + std::to_string(i) + "},\n";
  }
  out += "};\n\n";
  const auto hashes = script_hashes(files);
  if (!hashes.empty()) {
    out += "constexpr std::string_view hashes[] = {\n";
    for (const std::string& hash : hashes) out += "    " + cpp_string_literal(hash) + ",\n";
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "std::span<const StoredAsset> " + symbol + "() { return table; }\n";
  out += "std::span<const std::string_view> " + symbol + "_hashes() { return " +
         (hashes.empty() ? std::string("{}") : std::string("hashes")) + "; }\n\n";
  out += "}  // namespace quillorant::embedded\n";
  return out;
}

std::string pixels_source(std::span<const std::uint8_t> pixels, const std::string& symbol) {
  std::string out =
      "// Generated at build time from the program's icon; do not edit.\n"
      "#include <cstdint>\n#include <span>\n\nnamespace quillorant::embedded {\nnamespace {\n\n";
  out += "alignas(16) constexpr std::uint8_t pixels[] = {";
  append_bytes(out, pixels);
  out += "};\n\n}  // namespace\n\n";
  out += "std::span<const std::uint8_t> " + symbol + "() { return pixels; }\n\n";
  out += "}  // namespace quillorant::embedded\n";
  return out;
}

}  // namespace quillorant::tools
