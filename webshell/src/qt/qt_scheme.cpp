#include "qt/qt_scheme.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <optional>
#include <utility>

#include <QBuffer>
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "webshell/manifest.h"

namespace webshell::qt {

namespace {

constexpr char kInterfacePage[] = "/index.html";

struct TypeByExtension {
  const char* extension;
  const char* type;
};

// The types a web page depends on are fixed here; the system's MIME database guesses the rest.
constexpr std::array<TypeByExtension, 18> kKnownTypes{{
    {".html", "text/html;charset=utf-8"},
    {".htm", "text/html;charset=utf-8"},
    {".js", "text/javascript;charset=utf-8"},
    {".mjs", "text/javascript;charset=utf-8"},
    {".css", "text/css;charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain;charset=utf-8"},
}};

bool ends_with_ci(const std::string& text, const char* tail) {
  const std::string_view t(tail);
  if (text.size() < t.size()) return false;
  return std::equal(t.begin(), t.end(), text.end() - static_cast<std::ptrdiff_t>(t.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string asset_key_for_path(const QString& encoded_path) {
  std::string path =
      QUrl::fromPercentEncoding(encoded_path.toUtf8()).toUtf8().toStdString();
  if (path.empty() || path == "/") return kInterfacePage;
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

QByteArray content_type_for(const std::string& key, const std::vector<std::uint8_t>& bytes) {
  for (const auto& known : kKnownTypes) {
    if (ends_with_ci(key, known.extension)) return known.type;
  }
  const QByteArray head(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(std::min<std::size_t>(bytes.size(), 4096)));
  const QMimeType type =
      QMimeDatabase().mimeTypeForFileNameAndData(QString::fromStdString(key), head);
  if (!type.isValid() || type.isDefault()) return "application/octet-stream";
  QByteArray name = type.name().toUtf8();
  if (type.inherits(QStringLiteral("text/plain"))) name += ";charset=utf-8";
  return name;
}

AssetSchemeHandler::AssetSchemeHandler(const AssetProvider& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestUrl().host() != QLatin1String("localhost")) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string key = asset_key_for_path(job->requestUrl().path(QUrl::FullyEncoded));
  // Decompression runs off the event loop; the job may be cancelled meanwhile, and the engine
  // then deletes it, which the guarded pointer notices.
  QPointer<QWebEngineUrlRequestJob> guarded(job);
  QThreadPool::globalInstance()->start([guarded, key, &assets = assets_] {
    std::string served = key;
    std::optional<std::vector<std::uint8_t>> bytes = assets.get(key);
    if (!bytes && key != kInterfacePage) {
      served = kInterfacePage;
      bytes = assets.get(served);
    }
    QByteArray type;
    if (bytes) type = content_type_for(served, *bytes);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guarded, bytes = std::move(bytes), type] {
          if (!guarded) return;  // the request has gone
          if (!bytes) {
            guarded->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
          }
          auto* buffer = new QBuffer(guarded);
          buffer->setData(reinterpret_cast<const char*>(bytes->data()),
                          static_cast<qsizetype>(bytes->size()));
          buffer->open(QIODevice::ReadOnly);
          guarded->reply(type, buffer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace webshell::qt
