// SHA-256 and base64 (RFC 4648, with padding), for the content hashes of the embedded pages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quillorant::tools {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::string base64(std::span<const std::uint8_t> data);
// "'sha256-" + base64 of the digest + "'", as content-security-policy source lists write it.
std::string csp_hash(std::span<const std::uint8_t> data);

}  // namespace quillorant::tools
