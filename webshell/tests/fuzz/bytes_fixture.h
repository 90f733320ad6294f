// The byte socket's readers driven without a socket, for their unit tests and fuzz targets: a
// page's frames built by hand, a source that hands them over in pieces, and an output that keeps
// what the exchange did.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>

#include "qt/bytes_frames.h"
#include "qt/bytes_session.h"

namespace webshell::qt::testing {

// A frame as a page sends it: masked, with the length written in the shortest form unless
// `long_form`, and any length at all in the head whatever the payload.
inline QByteArray page_frame_head(std::uint8_t first, std::uint64_t length, bool long_form = false,
                                  std::uint32_t mask = 0) {
  QByteArray head;
  head.append(static_cast<char>(first));
  if (length < 126 && !long_form) {
    head.append(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF && !long_form) {
    head.append(static_cast<char>(0x80 | 126));
    head.append(static_cast<char>(length >> 8));
    head.append(static_cast<char>(length & 0xFF));
  } else {
    head.append(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) head.append(static_cast<char>((length >> shift) & 0xFF));
  }
  for (int shift = 24; shift >= 0; shift -= 8) head.append(static_cast<char>((mask >> shift) & 0xFF));
  return head;
}

inline QByteArray page_frame(std::uint8_t opcode, const QByteArray& payload, bool fin = true,
                             std::uint32_t mask = 0x37FA213D) {
  QByteArray frame = page_frame_head(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode),
                                     static_cast<std::uint64_t>(payload.size()), false, mask);
  const std::uint8_t key[4] = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                               static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
  for (qsizetype i = 0; i < payload.size(); ++i) frame.append(static_cast<char>(payload[i] ^ key[i & 3]));
  return frame;
}

// Bytes that arrive `step` at a time (all at once for 0), as a socket hands them over.
class PieceSource : public ByteSource {
 public:
  PieceSource(QByteArray bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {
    arrive();
  }
  // Lets the next piece arrive; false when everything had already.
  bool arrive() {
    const std::size_t total = static_cast<std::size_t>(bytes_.size());
    if (arrived_ == total) return false;
    arrived_ = step_ == 0 ? total : std::min(total, arrived_ + step_);
    return true;
  }
  bool done() const { return at_ == static_cast<std::size_t>(bytes_.size()); }

  std::size_t available() override { return arrived_ - at_; }
  std::size_t peek(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min(size, available());
    if (n > 0) std::memcpy(into, bytes_.constData() + at_, n);
    return n;
  }
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = peek(into, size);
    at_ += n;
    return n;
  }
  void skip(std::size_t size) override { at_ += std::min(size, available()); }

 private:
  QByteArray bytes_;
  std::size_t step_;
  std::size_t arrived_ = 0;
  std::size_t at_ = 0;
};

struct Forwarded {
  std::string cmd;
  Json args;
  Payload bytes;
  std::uint64_t call;
};

// Keeps what the exchange sent, whether it ended, and the calls it forwarded.
class KeptOutput : public SessionOutput {
 public:
  void send(const QByteArray& frame) override { sent.push_back(frame); }
  void end() override { ++ends; }
  void forward(std::string cmd, Json args, Payload bytes, std::uint64_t call) override {
    forwarded.push_back({std::move(cmd), std::move(args), std::move(bytes), call});
  }

  // The close code and reason of the last frame sent, when it is a close.
  std::pair<int, QByteArray> close() const {
    if (sent.empty() || sent.back().size() < 4 || static_cast<std::uint8_t>(sent.back()[0]) != 0x88) return {0, {}};
    const QByteArray& last = sent.back();
    const int code = (static_cast<std::uint8_t>(last[2]) << 8) | static_cast<std::uint8_t>(last[3]);
    return {code, last.mid(4)};
  }

  std::vector<QByteArray> sent;
  int ends = 0;
  std::vector<Forwarded> forwarded;
};

// Whether what the exchange holds stays within its bounds: the uploads' memory, counted afresh
// from their buffers, and the text gathered of a message.
inline bool within_bounds(const ByteSession& session) {
  const Uploads& uploads = session.uploads();
  return uploads.held() == uploads.held_in_buffers() && uploads.held() <= uploads.limit() &&
         static_cast<std::uint64_t>(session.frames().text_held()) <= FrameReader::max_text;
}

// Feeds `source` to `session` piece by piece, calling `check` after each read.
template <class Check>
void feed(ByteSession& session, PieceSource& source, KeptOutput& out, Check check) {
  do {
    session.read(source, out);
    check();
  } while (!session.ended() && source.arrive());
}

}  // namespace webshell::qt::testing
