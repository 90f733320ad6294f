// One page's binary WebSocket to the byte endpoint. A page streams a body into the shell while it
// still arrives (a fetched response, say) and later names the call that takes it, so the bytes are
// never held whole in the page and never wait for the end of the download to start crossing.
//
// Text messages carry JSON: {"op":"open","upload":u,"size":hint} starts an upload and makes it the
// one that binary messages append to; {"op":"to","upload":u} switches to another open upload;
// {"op":"drop","upload":u} forgets one; {"op":"commit","upload":u,"size":n,"call":c,"cmd":...,
// "args":{...}} hands its bytes, whole, to a byte call, answered {"call":c,"ok":...,"value":...}.
// Nothing reaches a command before its commit: a socket that closes first leaves nothing behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <QObject>

#include "webshell/app.h"

class QWebSocket;

namespace webshell::qt {

class BytesStream : public QObject {
 public:
  // Routes a committed call; its answer comes back through `answer` with the same `call`.
  using Forward = std::function<void(std::string cmd, Json args, Bytes bytes, std::uint64_t call)>;

  // What one socket may hold at once, over all of its open uploads.
  static constexpr std::uint64_t max_staged = std::uint64_t{2} << 30;  // 2 GiB
  static constexpr qint64 max_message = 16 * 1024 * 1024;

  // Takes ownership of `socket`.
  BytesStream(QWebSocket* socket, Forward forward);
  ~BytesStream() override;

  void answer(std::uint64_t call, const Outcome& outcome);

 private:
  void on_text(const QString& text);
  void on_binary(const QByteArray& data);
  // Ends the socket for a message the bridge never sends; nothing open is committed.
  void refuse(const char* reason);

  QWebSocket* socket_;
  Forward forward_;
  std::map<std::uint64_t, Bytes> uploads_;
  Bytes* current_ = nullptr;
  std::uint64_t staged_ = 0;
};

}  // namespace webshell::qt
