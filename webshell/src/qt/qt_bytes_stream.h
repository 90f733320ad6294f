// One page's binary WebSocket to the byte endpoint. A page streams a body into the shell while it
// still arrives (a fetched response, say) and later names the call that takes it, so the bytes are
// never held whole in the page and start crossing before the download has ended.
//
// Text messages carry JSON: {"op":"open","upload":u,"size":hint,"near":folder} starts an upload
// and makes it the one that binary messages append to (with "near", the folder that the bytes will
// be written below, they go to a file on that disk as they arrive, when the `DiskStager` can make
// one); {"op":"to","upload":u} switches to another open upload;
// {"op":"drop","upload":u} forgets one; {"op":"commit","upload":u,"size":n,"call":c,"cmd":...,
// "args":{...}} hands its bytes, whole, to a byte call, answered {"call":c,"ok":...,"value":...}
// (with "kept":true when the call failed and its bytes, staged on the disk, stay open under the
// same upload for another commit or a drop). An upload whose bytes the shell cannot keep (more
// than it may hold in memory, a disk that refuses them) is told at once,
// {"upload":u,"ok":false,"value":reason}; its further bytes are let go, and its commit is answered
// with that reason. Nothing reaches a command before its commit: a socket that closes first leaves
// nothing behind.
//
// The frames are read by our own reader (bytes_frames.h) rather than by Qt WebSockets: a binary
// frame's payload goes from the socket straight to the end of its upload, where Qt's server
// copied each message three times and held the endpoint's thread at about half the page's
// sending speed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QByteArray>
#include <QObject>

#include "qt/bytes_session.h"
#include "webshell/app.h"

class QTcpSocket;

namespace webshell::qt {

class BytesStream : public QObject, private SessionOutput {
 public:
  // Routes a committed call; its answer comes back through `answer` with the same `call`.
  using Forward =
      std::function<void(std::string cmd, Json args, Payload bytes, std::uint64_t call)>;

  // The value of the handshake's Sec-WebSocket-Accept for the page's Sec-WebSocket-Key.
  static QByteArray accept_key(const QByteArray& key);

  // Takes over `socket`, whose upgrade request has been checked and read, and answers it.
  BytesStream(QTcpSocket* socket, const QByteArray& key, Forward forward,
              Uploads::DiskStager stager, std::uint64_t held_limit);
  ~BytesStream() override;

  void answer(std::uint64_t call, const Outcome& outcome);

 private:
  void on_ready_read();
  void send(const QByteArray& frame) override;
  void end() override;
  void forward(std::string cmd, Json args, Payload bytes, std::uint64_t call) override;

  QTcpSocket* socket_;
  Forward forward_;
  ByteSession session_;
};

}  // namespace webshell::qt
