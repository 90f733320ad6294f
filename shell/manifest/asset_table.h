// The stored form of the embedded web files: one Brotli stream per file, keyed by its path.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillorant::embedded {

struct StoredAsset {
  std::string_view key;                  // path from the root of the pages, beginning with "/"
  std::span<const std::uint8_t> stream;  // the whole Brotli stream
};

}  // namespace quillorant::embedded
