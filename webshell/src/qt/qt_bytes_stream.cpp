/*
 * Serves one page's upgraded WebSocket on the endpoint's thread. The constructor answers the
 * upgrade and hooks the socket's readyRead, and each batch of arriving bytes goes to the
 * ByteSession through a SocketSource. The session calls back into send, end and forward through
 * SessionOutput. Answers to forwarded calls come back through answer and are handed to the session
 * for framing. The stream owns the socket as a child and deletes itself once the socket
 * disconnects.
 */
#include "qt/qt_bytes_stream.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QTcpSocket>

namespace webshell::qt {

namespace {

// 1024 * 1024 = 1,048,576 bytes that Qt may buffer ahead of the reader.
constexpr qint64 kReadAhead = 1024 * 1024;

// The socket as the frame reader's source.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(QTcpSocket& socket) : socket_(socket) {}
  // Negative counts are clamped to zero, so the reader sees no bytes rather than a huge wrapped
  // size.
  std::size_t available() override {
    return static_cast<std::size_t>(std::max<qint64>(socket_.bytesAvailable(), 0));
  }
  std::size_t peek(std::uint8_t* into, std::size_t size) override {
    return got(socket_.peek(reinterpret_cast<char*>(into), static_cast<qint64>(size)));
  }
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    return got(socket_.read(reinterpret_cast<char*>(into), static_cast<qint64>(size)));
  }
  void skip(std::size_t size) override { socket_.skip(static_cast<qint64>(size)); }

 private:
  // Qt's read and peek return -1 on error; it and 0 both count as nothing read.
  static std::size_t got(qint64 count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }
  QTcpSocket& socket_;
};

}  // namespace

QByteArray BytesStream::accept_key(const QByteArray& key) {
  // The accept value is the SHA-1 of the page's key followed by the protocol's fixed suffix, in
  // base64.
  return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                  QCryptographicHash::Sha1)
      .toBase64();
}

BytesStream::BytesStream(QTcpSocket* socket, const QByteArray& key, Forward forward,
                         Uploads::DiskStager stager, std::uint64_t held_limit)
    : socket_(socket), forward_(std::move(forward)), session_(std::move(stager), held_limit) {
  // As a child, the socket is destroyed with the stream.
  socket_->setParent(this);
  // Qt reads no further ahead than this: while a disk takes the bytes more slowly than they
  // come, the connection holds the page back, and the shell's memory does not fill.
  socket_->setReadBufferSize(kReadAhead);
  connect(socket_, &QTcpSocket::readyRead, this, [this] { on_ready_read(); });
  // A closed connection takes the stream, and with it the socket, on the next event-loop pass.
  connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  socket_->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n");
  // A socket that is no longer connected will bring no frames, so the stream goes at once.
  if (socket_->state() != QAbstractSocket::ConnectedState) {
    deleteLater();
    return;
  }
  // Frames that came with the head are already waiting.
  if (socket_->bytesAvailable() > 0) {
    // Queued so that reading starts after the constructor has returned; readyRead does not fire
    // again for bytes already buffered.
    QMetaObject::invokeMethod(this, [this] { on_ready_read(); }, Qt::QueuedConnection);
  }
}

BytesStream::~BytesStream() = default;

void BytesStream::on_ready_read() {
  // The source only wraps the socket, so one is made for each batch.
  SocketSource source(*socket_);
  session_.read(source, *this);
}

void BytesStream::answer(std::uint64_t call, const Outcome& outcome) {
  session_.answer(call, outcome, *this);
}

void BytesStream::send(const QByteArray& frame) { socket_->write(frame); }

void BytesStream::end() { socket_->disconnectFromHost(); }

void BytesStream::forward(std::string cmd, Json args, Payload bytes, std::uint64_t call) {
  forward_(std::move(cmd), std::move(args), std::move(bytes), call);
}

}  // namespace webshell::qt
