// Writes 100 MB from a page through the byte endpoint and the file-system plug-in, and the same
// file with a plain write from C++, and prints both rates and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

constexpr std::size_t kSize = 100u * 1024 * 1024;
constexpr int kRounds = 3;

// Takes the bytes and lets them go: the transport alone, without the file write.
bool discard_bytes(Command command) {
  if (command.name() != "bench_discard") return false;
  const Bytes* bytes = std::get_if<Bytes>(&command.payload());
  reply_command(command, Outcome::success(bytes ? static_cast<std::uint64_t>(bytes->size()) : 0));
  return true;
}

double plain_write_seconds(const std::filesystem::path& target) {
  std::vector<char> data(kSize);
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>((i * 31 + 7) & 255);
  const auto start = std::chrono::steady_clock::now();
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int bench(const std::filesystem::path& folder) {
  WindowConfig config;
  config.label = "bench";
  if (!create_window(app(), config).ok() || !wait_page_ready("bench")) {
    std::fprintf(stderr, "the bench page did not load\n");
    return 1;
  }
  const std::string target = (folder / "page.bin").string();
  // Seconds for one call from the page, timed in the page; none when it failed.
  auto page_call = [&](const QString& cmd) -> std::optional<double> {
    const auto ms = js_await("bench", QStringLiteral(
        "const b = new Uint8Array(%1);"
        "for (let i = 0; i < b.length; i++) b[i] = (i * 31 + 7) & 255;"
        "const t0 = performance.now();"
        "await window.__webshell_ipc.invokeBytes('%3', {path: '%2'}, b);"
        "return performance.now() - t0;").arg(kSize).arg(QString::fromStdString(target), cmd),
        120s);
    if (!ms || !ms->is_number()) {
      std::fprintf(stderr, "page call failed: %s\n", ms ? ms->dump().c_str() : "timeout");
      return std::nullopt;
    }
    return ms->get<double>() / 1000.0;
  };
  std::vector<double> page_times;
  std::vector<double> transport_times;
  for (int round = 0; round < kRounds; ++round) {
    const auto write = page_call(QStringLiteral("plugin:fs|write_file"));
    const auto transport = page_call(QStringLiteral("bench_discard"));
    if (!write || !transport) return 1;
    page_times.push_back(*write);
    transport_times.push_back(*transport);
  }
  if (std::filesystem::file_size(target) != kSize) {
    std::fprintf(stderr, "the page's file has the wrong size\n");
    return 1;
  }
  std::vector<double> plain_times;
  for (int round = 0; round < kRounds; ++round) {
    plain_times.push_back(plain_write_seconds(folder / "plain.bin"));
  }
  std::sort(page_times.begin(), page_times.end());
  std::sort(transport_times.begin(), transport_times.end());
  std::sort(plain_times.begin(), plain_times.end());
  const double mb = static_cast<double>(kSize) / (1024.0 * 1024.0);
  const double page_rate = mb / page_times[kRounds / 2];
  const double plain_rate = mb / plain_times[kRounds / 2];
  std::printf("bytes_bench: 100 MB, median of %d rounds\n", kRounds);
  std::printf("  page -> byte endpoint -> fs write_file: %8.1f MB/s (%.3f s)\n", page_rate,
              page_times[kRounds / 2]);
  std::printf("  page -> byte endpoint, bytes dropped:   %8.1f MB/s (%.3f s)\n",
              mb / transport_times[kRounds / 2], transport_times[kRounds / 2]);
  std::printf("  plain write from C++:                   %8.1f MB/s (%.3f s)\n", plain_rate,
              plain_times[kRounds / 2]);
  std::printf("  ratio page/plain: %.3f (plain is %.1fx faster)\n", page_rate / plain_rate,
              plain_rate / page_rate);
  return 0;
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("webshell-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  Manifest manifest;
  manifest.assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><html><head><title>Bench</title></head><body></body></html>"}});
  AccessTable table;
  table.allowed["plugin:fs|write_file"] = {local_grant()};
  manifest.access = AccessAuthority(std::move(table), {});
  const int code = run_in_app(
      std::move(manifest), [](AppBuilder& builder) {
        builder.register_plugin(make_fs_plugin());
        builder.set_command_handler(discard_bytes);
      },
      [&folder] {
        if (!allow_directory_recursive(*get_file_system_scope(app()), folder).ok()) return 1;
        return bench(folder);
      });
  std::filesystem::remove_all(folder);
  return code;
}
