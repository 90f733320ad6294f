// Serves the embedded web files: exact lookup by path, decompressed per request.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "asset_table.h"
#include "webshell/manifest.h"

namespace quillorant {

// Refers to the table and the hashes without copying; both must outlive the provider.
std::unique_ptr<webshell::AssetProvider> make_asset_provider(
    std::span<const embedded::StoredAsset> table, std::span<const std::string_view> hashes);

}  // namespace quillorant
