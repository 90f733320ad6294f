// The one object a page sees over its web channel: `post` carries the page's envelopes in,
// `message` carries replies and handler deliveries out.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

namespace webshell::qt {

class PageChannel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString bytesEndpoint READ bytes_endpoint CONSTANT)

 public:
  PageChannel(std::function<void(const QString&)> on_post, QString bytes_endpoint,
              QObject* parent)
      : QObject(parent), on_post_(std::move(on_post)), bytes_endpoint_(std::move(bytes_endpoint)) {}

  QString bytes_endpoint() const { return bytes_endpoint_; }

 public slots:
  void post(const QString& text) { on_post_(text); }

 signals:
  void message(const QString& text);

 private:
  std::function<void(const QString&)> on_post_;
  QString bytes_endpoint_;
};

}  // namespace webshell::qt
