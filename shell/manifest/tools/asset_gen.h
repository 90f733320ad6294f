// Build-time generation of the embedded asset table and of the default window icon's pixels.
// Failures are thrown as std::runtime_error with a text fit for the build log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quillorant::tools {

struct SourceFile {
  std::string key;  // "/" + the path below the folder, with "/" separators
  std::vector<std::uint8_t> bytes;
};

// Every regular file below `folder`, ordered by key. The folder must hold "index.html".
std::vector<SourceFile> collect_files(const std::filesystem::path& folder);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain);

// The content hashes of the script files (keys ending in ".js"), in key order.
std::vector<std::string> script_hashes(const std::vector<SourceFile>& files);

// The `size` × `size` 32-bit BMP entry of an icon file as RGBA pixels, rows from the top.
std::vector<std::uint8_t> icon_rgba(std::span<const std::uint8_t> ico, std::uint32_t size);

// C++ sources defining, in namespace quillorant::embedded:
//   std::span<const StoredAsset> <symbol>();  std::span<const std::string_view> <symbol>_hashes();
std::string asset_table_source(const std::vector<SourceFile>& files, const std::string& symbol);
//   std::span<const std::uint8_t> <symbol>();
std::string pixels_source(std::span<const std::uint8_t> pixels, const std::string& symbol);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace quillorant::tools
