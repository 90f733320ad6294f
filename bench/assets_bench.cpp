// Time to serve the interface module through the asset provider (decompressed per request)
// against reading the plain file from the web build, and their ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manifest/context.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 200;
  const webshell::Manifest manifest = quillorant::generated_context();

  // The interface module: the largest script of the build.
  std::string key;
  std::size_t stored = 0;
  for (const auto& entry : manifest.assets->list()) {
    if (entry.key.starts_with("/assets/index-") && entry.key.ends_with(".js")) {
      key = std::string(entry.key);
      stored = entry.stored.size();
    }
  }
  if (key.empty()) {
    std::fprintf(stderr, "no interface module in the embedded build\n");
    return 1;
  }
  const std::filesystem::path file = std::filesystem::path(QL_WEB_DIST_DIR) / key.substr(1);

  using clock = std::chrono::steady_clock;
  std::size_t served_bytes = 0;
  auto begin = clock::now();
  for (int i = 0; i < rounds; ++i) served_bytes += manifest.assets->get(key)->size();
  const double provider_us =
      std::chrono::duration<double, std::micro>(clock::now() - begin).count() / rounds;

  std::size_t read_bytes = 0;
  begin = clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    read_bytes += static_cast<std::size_t>(in.gcount());
  }
  const double file_us = std::chrono::duration<double, std::micro>(clock::now() - begin).count() / rounds;

  if (served_bytes != read_bytes) {
    std::fprintf(stderr, "served %zu bytes but read %zu\n", served_bytes, read_bytes);
    return 1;
  }
  std::printf("interface module %s: %zu plain bytes, %zu stored\n", key.c_str(), read_bytes / rounds, stored);
  std::printf("provider (Brotli per request): %10.1f us per request\n", provider_us);
  std::printf("plain file read:               %10.1f us per request\n", file_us);
  std::printf("ratio provider / file:         %10.2f\n", provider_us / file_us);
  return 0;
}
