// One page's binary WebSocket to the byte endpoint. A page streams a body into the shell while it
// still arrives (a fetched response, say) and later names the call that takes it, so the bytes are
// never held whole in the page and start crossing before the download has ended.
//
// Text messages carry JSON: {"op":"open","upload":u,"size":hint,"near":folder} starts an upload
// and makes it the one that binary messages append to (with "near", the folder that the bytes will
// be written below, they go to a file on that disk as they arrive, when `Stage` can make one);
// {"op":"to","upload":u} switches to another open upload;
// {"op":"drop","upload":u} forgets one; {"op":"commit","upload":u,"size":n,"call":c,"cmd":...,
// "args":{...}} hands its bytes, whole, to a byte call, answered {"call":c,"ok":...,"value":...}.
// Nothing reaches a command before its commit: a socket that closes first leaves nothing behind.
//
// The frames are read here rather than by Qt WebSockets: a binary frame's payload goes from the
// socket straight to the end of its upload, where Qt's server copied each message three times and
// held the endpoint's thread at about half the page's sending speed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>

#include "webshell/app.h"

class QTcpSocket;

namespace webshell::qt {

class BytesStream : public QObject {
 public:
  // Routes a committed call; its answer comes back through `answer` with the same `call`.
  using Forward =
      std::function<void(std::string cmd, Json args, Payload bytes, std::uint64_t call)>;
  // A file without a name near `folder` for an upload's bytes, or none (they stay in memory).
  using Stage = std::function<StagedBytes(const std::string& folder)>;

  // What one socket may hold in memory at once, over all of its open uploads.
  static constexpr std::uint64_t max_staged = std::uint64_t{2} << 30;  // 2 GiB
  static constexpr std::uint64_t max_text = 1024 * 1024;
  // Open uploads staged on the disk, each a descriptor of the process; more stay in memory.
  static constexpr std::size_t max_staged_files = 16;

  // The value of the handshake's Sec-WebSocket-Accept for the page's Sec-WebSocket-Key.
  static QByteArray accept_key(const QByteArray& key);

  // Takes over `socket`, whose upgrade request has been checked and read, and answers it.
  BytesStream(QTcpSocket* socket, const QByteArray& key, Forward forward, Stage stage);
  ~BytesStream() override;

  void answer(std::uint64_t call, const Outcome& outcome);

 private:
  void on_ready_read();
  // Reads one frame head if it is all there; false when more bytes are needed.
  bool read_head();
  void read_payload();
  void finish_frame();
  void on_text(const QByteArray& text);
  void send_frame(std::uint8_t opcode, const QByteArray& payload);
  // Ends the socket for what the bridge never sends; nothing open is committed.
  void refuse(const char* reason);

  // An upload's bytes: in memory, or in `file` when one could be staged.
  struct Upload {
    Bytes bytes;
    StagedBytes file;
    std::uint64_t received = 0;
  };
  void add_to_file(Upload& upload, std::size_t size);

  QTcpSocket* socket_;
  Forward forward_;
  Stage stage_;
  std::map<std::uint64_t, Upload> uploads_;
  Upload* current_ = nullptr;
  std::uint64_t staged_ = 0;   // bytes held in memory
  std::vector<char> scratch_;  // a staged upload's bytes on their way to its file

  // The frame being read.
  bool in_frame_ = false;
  bool fin_ = false;
  std::uint8_t opcode_ = 0;
  std::uint64_t remaining_ = 0;
  std::array<std::uint8_t, 4> mask_{};
  std::uint64_t masked_ = 0;  // payload bytes of this frame unmasked so far
  // The message being read: its first frame's opcode, and its text when it is not binary.
  std::uint8_t message_opcode_ = 0;
  QByteArray text_;
  QByteArray control_;  // a control frame's payload
  bool closing_ = false;
};

}  // namespace webshell::qt
