// Byte payloads from a page, by each transport the bridge has: 100 MB into the fs plug-in's
// write_file and into a command that drops the bytes (the transport alone), 4 KiB files one after
// another (the per-call cost a restore of small files pays), a plain bridge call, and a plain write
// of the same file from C++. Every time is taken in the page and is the median of its rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

constexpr std::size_t kSize = 100u * 1024 * 1024;
constexpr int kSmallFiles = 200;
constexpr int kRounds = 3;

// Takes the bytes and lets them go: the transport alone, without the file write.
bool bench_commands(Command command) {
  if (command.name() == "bench_echo") {
    reply_command(command, Outcome::success());
    return true;
  }
  if (command.name() != "bench_discard") return false;
  const Bytes* bytes = bytes_in_memory(command.payload());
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

// A loopback HTTP server on a thread of its own, as the local service is a process of its own:
// GET /<n> answers n bytes, allowed for our pages, on kept-alive connections.
class DownloadServer {
 public:
  DownloadServer() {
    anchor_.moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        &anchor_, [this] { listen(); }, Qt::BlockingQueuedConnection);
  }
  ~DownloadServer() {
    QMetaObject::invokeMethod(&anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }

 private:
  void listen() {
    server_ = new QTcpServer();
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
      QTcpSocket* socket = server_->nextPendingConnection();
      auto head = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
        *head += socket->readAll();
        qsizetype end;
        while ((end = head->indexOf("\r\n\r\n")) >= 0) {
          const QByteArray line = head->left(head->indexOf("\r\n"));
          head->remove(0, end + 4);
          const qsizetype size = line.split(' ').value(1).mid(1).toLongLong();
          if (body_.size() < size) body_ = QByteArray(size, 'x');
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Access-Control-Allow-Origin: webshell://localhost\r\n"
                        "Cache-Control: no-store\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
          socket->write(body_.constData(), size);
        }
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
  }

  QThread thread_;
  QObject anchor_;
  QTcpServer* server_ = nullptr;
  quint16 port_ = 0;
  QByteArray body_;

 public:
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;
};

// How each transport sends a body with `cmd` and `args`, an expression to await: `blob` held in
// the page, or the answer to a fetch of `url` (`size` bytes) from the loopback server.
struct Transport {
  const char* name;
  const char* send;
};
constexpr Transport kTransports[] = {
    {"held Blob, POST", "ipc.invokeBytes(cmd, args, blob)"},
    {"held Blob, WebSocket", "ipc.stageBytes(blob.stream(), blob.size).then((s) => ipc.invokeBytes(cmd, args, s))"},
    {"fetched, Blob POST", "fetch(url).then((r) => r.blob()).then((b) => ipc.invokeBytes(cmd, args, b))"},
    {"fetched, WebSocket streamed",
     "fetch(url).then((r) => ipc.stageBytes(r.body, size)).then((s) => ipc.invokeBytes(cmd, args, s))"},
    {"fetched, streamed to the disk",
     "fetch(url).then((r) => ipc.stageBytes(r.body, size, window.__near))"
     ".then((s) => ipc.invokeBytes(cmd, args, s))"},
    {"fetched, bytes dropped in page",
     "fetch(url).then(async (r) => { const d = r.body.getReader(); while (!(await d.read()).done) {} })"},
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int bench(const std::filesystem::path& folder) {
  WindowConfig config;
  config.label = "bench";
  if (!create_window(app(), config).ok() || !wait_page_ready("bench")) {
    std::fprintf(stderr, "the bench page did not load\n");
    return 1;
  }
  const QString target = QString::fromStdString((folder / "page.bin").string());
  // Milliseconds for `body` (an async function body that sets `t0`), timed in the page.
  auto page_ms = [&](const QString& body) -> std::optional<double> {
    const auto ms = js_await("bench", QStringLiteral(
        "const ipc = window.__webshell_ipc; let t0 = 0; %1; return performance.now() - t0;").arg(body),
        180s);
    if (!ms || !ms->is_number()) {
      std::fprintf(stderr, "page call failed: %s\n", ms ? ms->dump().c_str() : "timeout");
      return std::nullopt;
    }
    return ms->get<double>();
  };
  (void)js_await("bench", QStringLiteral(
      "const b = new Uint8Array(%1); for (let i = 0; i < b.length; i++) b[i] = (i * 31 + 7) & 255;"
      "window.__big = new Blob([b]); window.__small = new Blob([b.subarray(0, 4096)]); return 0;").arg(kSize));

  DownloadServer server;
  (void)js_await("bench", QStringLiteral("window.__url = 'http://127.0.0.1:%1/'; window.__near = '%2';"
                                         "return 0;")
                              .arg(server.port())
                              .arg(QString::fromStdString(folder.string())));
  const double mb = static_cast<double>(kSize) / (1024.0 * 1024.0);
  std::printf("bytes_bench: 100 MB from a page, median of %d rounds; %d files of 4 KiB one after another\n",
              kRounds, kSmallFiles);
  double best_write = 0;
  for (const Transport& t : kTransports) {
    std::vector<double> write, drop, small;
    for (int round = 0; round < kRounds; ++round) {
      const auto w = page_ms(QStringLiteral(
          "const blob = window.__big, url = window.__url + %3, size = %3;"
          "const cmd = 'plugin:fs|write_file', args = {path: '%1'};"
          "t0 = performance.now(); await %2").arg(target, QLatin1String(t.send)).arg(kSize));
      const auto d = page_ms(QStringLiteral(
          "const blob = window.__big, url = window.__url + %2, size = %2, cmd = 'bench_discard', args = {};"
          "t0 = performance.now(); await %1").arg(QLatin1String(t.send)).arg(kSize));
      const auto s = page_ms(QStringLiteral(
          "const blob = window.__small, url = window.__url + 4096, size = 4096, cmd = 'plugin:fs|write_file';"
          "t0 = performance.now();"
          "for (let i = 0; i < %1; i++) { const args = {path: '%2.' + i}; await %3; }")
          .arg(kSmallFiles).arg(target, QLatin1String(t.send)));
      if (!w || !d || !s) return 1;
      write.push_back(*w / 1000.0);
      drop.push_back(*d / 1000.0);
      small.push_back(*s / kSmallFiles);
    }
    const bool writes = std::string_view(t.name).find("dropped") == std::string_view::npos;
    if (writes && std::filesystem::file_size(folder / "page.bin") != kSize) {
      std::fprintf(stderr, "the page's file has the wrong size\n");
      return 1;
    }
    if (writes) best_write = std::max(best_write, mb / median(write));
    std::printf("  %-31s -> fs write_file: %7.1f MB/s (%.3f s); bytes dropped: %7.1f MB/s (%.3f s); "
                "4 KiB file: %.2f ms\n",
                t.name, mb / median(write), median(write), mb / median(drop), median(drop),
                median(small));
  }
  std::vector<double> source;
  for (int round = 0; round < kRounds; ++round) {
    const auto r = page_ms(QStringLiteral(
        "const reader = window.__big.stream().getReader(); t0 = performance.now();"
        "while (!(await reader.read()).done) {}"));
    if (!r) return 1;
    source.push_back(*r / 1000.0);
  }
  std::printf("  the Blob's stream read in the page alone:      %7.1f MB/s (%.3f s)\n",
              mb / median(source), median(source));
  std::vector<double> echo;
  for (int round = 0; round < kRounds; ++round) {
    const auto e = page_ms(QStringLiteral(
        "t0 = performance.now(); for (let i = 0; i < 200; i++) await ipc.invoke('bench_echo', {});"));
    if (!e) return 1;
    echo.push_back(*e / 200);
  }
  std::printf("  bridge call, one after another:                %.3f ms\n", median(echo));

  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) plain.push_back(plain_write_seconds(folder / "plain.bin"));
  const double plain_rate = mb / median(plain);
  std::printf("  plain write from C++:                          %7.1f MB/s (%.3f s)\n", plain_rate,
              median(plain));
  std::printf("  ratio fastest page write/plain: %.3f (plain is %.1fx faster)\n",
              best_write / plain_rate, plain_rate / best_write);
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
        builder.set_command_handler(bench_commands);
      },
      [&folder] {
        if (!allow_directory_recursive(*get_file_system_scope(app()), folder).ok()) return 1;
        return bench(folder);
      });
  std::filesystem::remove_all(folder);
  return code;
}
