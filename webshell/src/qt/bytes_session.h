// One byte socket's exchange apart from the socket itself: frames in, the text operations on its
// uploads, frames out (qt_bytes_stream.h speaks it over the endpoint's connection). Only what the
// page's bridge never sends ends it; an upload the shell cannot keep fails alone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <QByteArray>

#include "qt/bytes_frames.h"
#include "qt/bytes_uploads.h"
#include "webshell/app.h"

namespace webshell::qt {

// What the exchange does to its connection.
class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  virtual void send(const QByteArray& frame) = 0;
  // Closes the connection once what was sent has gone.
  virtual void end() = 0;
  // Hands a committed upload to its byte call; the answer comes back through `answer`.
  virtual void forward(std::string cmd, Json args, Payload bytes, std::uint64_t call) = 0;
};

class ByteSession {
 public:
  explicit ByteSession(Uploads::DiskStager stager, std::uint64_t held_limit = Uploads::max_held)
      : uploads_(std::move(stager), held_limit) {}

  // Reads all that `source` holds, acting on each message as it is whole.
  void read(ByteSource& source, SessionOutput& out);
  // The answer to a forwarded call, unless the exchange has ended: {"call","ok","value"}, with
  // "kept": true when the call failed and left its staged bytes for another commit.
  void answer(std::uint64_t call, const Outcome& outcome, SessionOutput& out);

  bool ended() const { return ending_; }
  const Uploads& uploads() const { return uploads_; }
  const FrameReader& frames() const { return frames_; }

 private:
  // Ends the exchange for what the bridge never sends; nothing open is committed.
  void refuse(const char* reason, SessionOutput& out);
  // Tells the page of each upload that failed while its bytes came: {"upload","ok":false,"value"}.
  void tell_failed(SessionOutput& out);

  FrameReader frames_;
  Uploads uploads_;
  bool ending_ = false;
};

}  // namespace webshell::qt
