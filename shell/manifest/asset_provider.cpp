#include "asset_provider.h"

#include <brotli/decode.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace quillorant {
namespace {

// Decompresses one whole Brotli stream; none when it is damaged, cut short or followed by more.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> plain(std::max<std::size_t>(stream.size(), 64));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t produced = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (produced == plain.size()) plain.resize(plain.size() * 2);
    std::size_t available_out = plain.size() - produced;
    std::uint8_t* next_out = plain.data() + produced;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    produced = plain.size() - available_out;
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  plain.resize(produced);
  return plain;
}

class EmbeddedAssets final : public webshell::AssetProvider {
 public:
  EmbeddedAssets(std::span<const embedded::StoredAsset> table, std::span<const std::string_view> hashes)
      : table_(table), hashes_(hashes) {}

  void prepare(webshell::App&) override {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    for (const embedded::StoredAsset& asset : table_) {
      if (asset.key == key) return decompress(asset.stream);  // nothing cached: a new buffer each time
    }
    return std::nullopt;
  }

  std::vector<webshell::AssetEntry> list() const override {
    std::vector<webshell::AssetEntry> entries;
    entries.reserve(table_.size());
    for (const embedded::StoredAsset& asset : table_) entries.push_back({asset.key, asset.stream});
    return entries;
  }

  std::vector<std::string> page_hashes(std::string_view) const override {
    // The shared hashes; no page has hashes of its own.
    return {hashes_.begin(), hashes_.end()};
  }

 private:
  std::span<const embedded::StoredAsset> table_;
  std::span<const std::string_view> hashes_;
};

}  // namespace

std::unique_ptr<webshell::AssetProvider> make_asset_provider(
    std::span<const embedded::StoredAsset> table, std::span<const std::string_view> hashes) {
  return std::make_unique<EmbeddedAssets>(table, hashes);
}

}  // namespace quillorant
