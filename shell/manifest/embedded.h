// Data compiled into the program at build time (generated sources in the build tree).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "asset_table.h"

namespace quillorant::embedded {

// Every file of the web build, Brotli-compressed, ordered by key.
std::span<const StoredAsset> web_assets();
// Content hashes ("'sha256-…'") of the web build's scripts.
std::span<const std::string_view> web_assets_hashes();

inline constexpr std::uint32_t app_icon_size = 256;
// The program icon's 256 × 256 image as RGBA pixels, rows from the top.
std::span<const std::uint8_t> app_icon_rgba();

// The access-control definitions by file name ("main.json", "restore.json").
std::string_view capability_file(std::string_view name);

}  // namespace quillorant::embedded
