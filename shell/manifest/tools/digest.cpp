// libsodium's SHA-256 and base64: this generator runs only on the build machine, where the
// library is at hand, so neither is written here.
#include "digest.h"

#include <sodium.h>

#include <stdexcept>

namespace quillorant::tools {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  ensure_sodium();
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

std::string base64(std::span<const std::uint8_t> data) {
  ensure_sodium();
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;  // the alphabet with "+/" and padding
  std::string text(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), variant);
  text.resize(text.size() - 1);  // the encoded length counts the closing NUL
  return text;
}

std::string csp_hash(std::span<const std::uint8_t> data) {
  const auto digest = sha256(data);
  return "'sha256-" + base64(digest) + "'";
}

}  // namespace quillorant::tools
