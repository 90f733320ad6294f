#include "qt/qt_bytes_endpoint.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <utility>
#include <variant>

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "qt/bytes_head.h"
#include "qt/qt_bytes_stream.h"
#include "qt/qt_engine.h"

namespace webshell::qt {

namespace {

constexpr int kIdleMs = 30'000;

}  // namespace

class BytesConnection;

// Owns the server socket, the connections and the page streams; everything here runs on the
// endpoint's thread.
class EndpointListener : public QObject {
 public:
  explicit EndpointListener(BytesEndpoint& endpoint) : endpoint_(endpoint) {}
  // The connections (children of the server's sockets) go while `live_` still exists.
  ~EndpointListener() override {
    delete server_;
    const auto streams = std::exchange(streams_, {});
    for (const auto& [id, stream] : streams) delete stream.data();
  }

  quint16 listen() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
    return server_->listen(QHostAddress::LocalHost, 0) ? server_->serverPort() : 0;
  }

  // Answers connection `id` if it is still open.
  void answer(std::uint64_t id, const Outcome& outcome);
  void forget(std::uint64_t id) { live_.erase(id); }
  // Turns a connection whose upgrade head passed the checks (and was read) into page `page`'s
  // stream; `connection` lets go of the socket.
  void upgrade(QTcpSocket* socket, BytesConnection* connection, const QByteArray& key,
               std::string page);
  // Runs a page call on the event-loop thread; `on_answer` runs back here, unless the endpoint
  // has gone meanwhile.
  void forward(std::string page, std::string cmd, Json args, Payload bytes,
               std::function<void(EndpointListener&, const Outcome&)> on_answer);

  BytesEndpoint& endpoint_;

 private:
  void accept();

  QTcpServer* server_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, BytesConnection*> live_;
  std::map<std::uint64_t, QPointer<BytesStream>> streams_;
};

// One request on one connection: head, checks, body into memory, one call, one answer.
class BytesConnection : public QObject {
 public:
  BytesConnection(EndpointListener& listener, QTcpSocket* socket, std::uint64_t id)
      : QObject(socket), listener_(listener), socket_(socket), id_(id) {
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleMs);
    connect(&idle_, &QTimer::timeout, this, [this] { socket_->abort(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { on_ready_read(); });
    connect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
    idle_.start();
  }
  ~BytesConnection() override { listener_.forget(id_); }

  void answer_outcome(const Outcome& outcome) {
    const Json body = {{"ok", outcome.ok}, {"value", outcome.value}};
    answer(200, status_phrase(200), "application/json",
           QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }

 private:
  void on_ready_read() {
    if (phase_ == ReadPhase::head) {
      const QByteArray seen = socket_->peek(max_head + 4);
      const qsizetype end = seen.indexOf("\r\n\r\n");
      if (end < 0) {
        if (seen.size() > max_head) fail(431, "request head too large");
        else idle_.start();
        return;
      }
      if (!begin(seen.left(end))) return;
      socket_->skip(end + 4);
      if (phase_ == ReadPhase::upgraded) {
        listener_.upgrade(socket_, this, key_, std::move(page_));
        return;
      }
    }
    while (phase_ == ReadPhase::body && socket_->bytesAvailable() > 0) {
      const qint64 got = socket_->read(reinterpret_cast<char*>(bytes_.data() + received_),
                                       static_cast<qint64>(bytes_.size() - received_));
      if (got <= 0) break;
      received_ += static_cast<std::uint64_t>(got);
      if (received_ == bytes_.size()) finish_body();
    }
    if (phase_ == ReadPhase::body) idle_.start();
  }

  // Acts on the head's verdict: a refusal is answered before any body is read; an upgrade waits
  // for its stream; a call sizes its body's buffer.
  bool begin(const QByteArray& text) {
    HeadVerdict verdict = check_head(text, listener_.endpoint_.port(), [this](const QString& token) {
      return listener_.endpoint_.page_of(token);
    });
    origin_ok_ = verdict.origin_ok;
    if (const auto* refusal = std::get_if<HeadRefusal>(&verdict.request)) {
      return fail(refusal->status, refusal->reason);
    }
    if (auto* upgrade = std::get_if<UpgradeRequest>(&verdict.request)) {
      key_ = std::move(upgrade->key);
      page_ = std::move(upgrade->page);
      phase_ = ReadPhase::upgraded;
      idle_.stop();
      return true;
    }
    auto& post = std::get<PostRequest>(verdict.request);
    page_ = std::move(post.page);
    cmd_ = std::move(post.cmd);
    args_ = std::move(post.args);
    bytes_.resize(post.length);
    phase_ = ReadPhase::body;
    if (post.length == 0) finish_body();
    return true;
  }

  void finish_body() {
    phase_ = ReadPhase::answering;
    idle_.stop();
    listener_.forward(std::move(page_), std::move(cmd_), std::move(args_), std::move(bytes_),
                      [id = id_](EndpointListener& listener, const Outcome& outcome) {
                        listener.answer(id, outcome);
                      });
  }

  bool fail(int status, const char* reason) {
    phase_ = ReadPhase::answering;
    answer(status, status_phrase(status), "text/plain;charset=utf-8", reason);
    return false;
  }

  void answer(int status, const char* phrase, const char* type, const QByteArray& body) {
    idle_.stop();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + phrase + "\r\n";
    out += "Content-Type: " + QByteArray(type) + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n";
    // Only our own pages may read the answer.
    if (origin_ok_) {
      out += "Access-Control-Allow-Origin: " + QByteArray(app_origin) + "\r\nVary: Origin\r\n";
    }
    out += "\r\n" + body;
    socket_->write(out);
    socket_->disconnectFromHost();
  }

  enum class ReadPhase { head, body, answering, upgraded };

  EndpointListener& listener_;
  QTcpSocket* socket_;
  std::uint64_t id_;
  QTimer idle_;
  ReadPhase phase_ = ReadPhase::head;
  bool origin_ok_ = false;
  QByteArray key_;
  std::string page_;
  std::string cmd_;
  Json args_;
  Bytes bytes_;
  std::uint64_t received_ = 0;
};

void EndpointListener::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // Answers go out at once: waiting on Nagle's algorithm costs a delayed ACK per call.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const std::uint64_t id = next_id_++;
    live_[id] = new BytesConnection(*this, socket, id);
  }
}

void EndpointListener::upgrade(QTcpSocket* socket, BytesConnection* connection,
                               const QByteArray& key, std::string page) {
  socket->disconnect(connection);
  QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connection->deleteLater();
  const std::uint64_t id = next_id_++;
  auto forward_call = [this, id, page = std::move(page)](std::string cmd, Json args, Payload bytes,
                                                         std::uint64_t call) {
    forward(page, std::move(cmd), std::move(args), std::move(bytes),
            [id, call](EndpointListener& listener, const Outcome& outcome) {
              const auto found = listener.streams_.find(id);
              if (found == listener.streams_.end() || !found->second) return;
              found->second->answer(call, outcome);
            });
  };
  auto* stream =
      new BytesStream(socket, key, std::move(forward_call), endpoint_.stager_, endpoint_.held_limit_);
  streams_[id] = stream;
  connect(stream, &QObject::destroyed, this, [this, id] { streams_.erase(id); });
}

void EndpointListener::forward(std::string page, std::string cmd, Json args, Payload bytes,
                               std::function<void(EndpointListener&, const Outcome&)> on_answer) {
  std::shared_ptr<EndpointRoute> route = endpoint_.route_;
  // Answered on this thread, whichever thread the command answers from.
  Command::Responder respond = [route, on_answer = std::move(on_answer)](Outcome outcome) {
    std::lock_guard lock(route->mutex);
    if (!route->listener) return;
    EndpointListener* listener = route->listener;
    QMetaObject::invokeMethod(
        listener,
        [listener, on_answer, outcome = std::move(outcome)] { on_answer(*listener, outcome); },
        Qt::QueuedConnection);
  };
  struct Call {
    std::string page;
    std::string cmd;
    Json args;
    Payload bytes;
    Command::Responder respond;
  };
  auto call = std::make_shared<Call>(Call{std::move(page), std::move(cmd), std::move(args),
                                          std::move(bytes), std::move(respond)});
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [route, call] {
        BytesEndpoint* endpoint = nullptr;
        {
          std::lock_guard lock(route->mutex);
          endpoint = route->endpoint;
        }
        // Both run on the event-loop thread, where the endpoint is also destroyed.
        if (!endpoint) return;
        endpoint->dispatch_(call->page, std::move(call->cmd), std::move(call->args),
                            std::move(call->bytes), std::move(call->respond));
      },
      Qt::QueuedConnection);
}

void EndpointListener::answer(std::uint64_t id, const Outcome& outcome) {
  const auto found = live_.find(id);
  if (found == live_.end()) return;  // the page went away meanwhile
  found->second->answer_outcome(outcome);
}

BytesEndpoint::BytesEndpoint(Dispatch dispatch, DiskStager stager, std::uint64_t held_limit)
    : dispatch_(std::move(dispatch)), stager_(std::move(stager)), held_limit_(held_limit) {
  route_->endpoint = this;
}

BytesEndpoint::~BytesEndpoint() {
  {
    std::lock_guard lock(route_->mutex);
    route_->endpoint = nullptr;
    route_->listener = nullptr;
  }
  if (!thread_) return;
  QMetaObject::invokeMethod(listener_, [l = listener_] { delete l; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete thread_;
}

bool BytesEndpoint::start() {
  if (thread_) return port_ != 0;
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("webshell-bytes"));
  listener_ = new EndpointListener(*this);
  listener_->moveToThread(thread_);
  route_->listener = listener_;
  thread_->start();
  QMetaObject::invokeMethod(
      listener_, [this] { port_ = listener_->listen(); }, Qt::BlockingQueuedConnection);
  return port_ != 0;
}

QString BytesEndpoint::address_for(const QString& token) const {
  return QStringLiteral("http://127.0.0.1:%1%2?token=%3")
      .arg(port_)
      .arg(QLatin1String(bytes_path), token);
}

void BytesEndpoint::add_token(const QString& token, const std::string& page) {
  std::lock_guard lock(tokens_mutex_);
  tokens_[token] = page;
}

void BytesEndpoint::forget_page(const std::string& page) {
  std::lock_guard lock(tokens_mutex_);
  std::erase_if(tokens_, [&page](const auto& entry) { return entry.second == page; });
}

std::optional<std::string> BytesEndpoint::page_of(const QString& token) const {
  if (token.isEmpty()) return std::nullopt;
  std::lock_guard lock(tokens_mutex_);
  std::optional<std::string> page;
  for (const auto& [known, owner] : tokens_) {
    if (same_secret(known, token)) page = owner;
  }
  return page;
}

QString BytesEndpoint::new_token() {
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

bool BytesEndpoint::same_secret(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  char16_t diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
  return diff == 0;
}

}  // namespace webshell::qt
