// Serves the application scheme from the asset provider.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

namespace webshell {

class AssetProvider;

namespace qt {

// The asset key for a request path: percent-decoded, with a leading "/"; the root is the page.
std::string asset_key_for_path(const QString& encoded_path);
// A content type from the file's name, then from its first bytes.
QByteArray content_type_for(const std::string& key, const std::vector<std::uint8_t>& bytes);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const AssetProvider& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetProvider& assets_;
};

}  // namespace qt
}  // namespace webshell
