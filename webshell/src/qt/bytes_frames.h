// The WebSocket frames a page sends its byte socket (qt_bytes_stream.h), read from any source of
// bytes: heads, masks, lengths, fragmented messages and control frames. A binary message's bytes
// go from the source straight to the place its sink gives, the only copy on this side; a text
// message is gathered here, up to a bound, and handed over whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <QByteArray>

namespace webshell::qt {

namespace frame {
inline constexpr std::uint8_t continuation = 0x0;
inline constexpr std::uint8_t text = 0x1;
inline constexpr std::uint8_t binary = 0x2;
inline constexpr std::uint8_t close = 0x8;
inline constexpr std::uint8_t ping = 0x9;
inline constexpr std::uint8_t pong = 0xA;
inline constexpr std::uint16_t policy_violated = 1008;
}  // namespace frame

// Where the frames' bytes come from (the socket, or a buffer in the tests). Nothing blocks: each
// call gives what is there.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t available() = 0;
  // Copies up to `size` bytes without taking them.
  virtual std::size_t peek(std::uint8_t* into, std::size_t size) = 0;
  virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
  virtual void skip(std::size_t size) = 0;
};

// Where a binary message's bytes go.
class BinarySink {
 public:
  virtual ~BinarySink() = default;
  // Whether a frame of `length` more bytes may come now: false when nothing is open to take them.
  // A sink that cannot keep them takes them all the same, and lets them go.
  virtual bool accept(std::uint64_t length) = 0;
  // A place for the next `size` bytes at most (never empty for a `size` above zero, and never
  // more than the sink may keep).
  virtual std::span<std::uint8_t> space(std::size_t size) = 0;
  // The first `size` bytes of the last space now hold the message's next bytes.
  virtual void filled(std::size_t size) = 0;
};

class FrameReader {
 public:
  // A text message's longest length.
  static constexpr std::uint64_t max_text = 1024 * 1024;
  // A frame's length has its top bit clear.
  static constexpr std::uint64_t max_frame = (std::uint64_t{1} << 63) - 1;

  struct Event {
    enum class Kind { more, text, ping, close, refused };
    Kind kind = Kind::more;
    QByteArray payload;      // a text message; a ping's or a close's payload
    const char* reason = "";  // why the frames were refused
  };

  // Reads on until a message or control frame is whole (`text`, `ping`, `close`), the bytes run
  // out (`more`), or the frames break the protocol (`refused`; read nothing more then).
  Event next(ByteSource& source, BinarySink& sink);

  // The text gathered so far of the message being read.
  qsizetype text_held() const { return text_.size(); }

 private:
  // Takes a frame head if it is all there; `more`, `refused`, or none when a frame has begun.
  std::optional<Event> read_head(ByteSource& source, BinarySink& sink);
  // Reads what there is of the payload; true when the frame is whole.
  bool read_payload(ByteSource& source, BinarySink& sink);
  std::optional<Event> finish_frame();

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
};

// One unmasked frame of ours, whole.
QByteArray encode_frame(std::uint8_t opcode, const QByteArray& payload);

// Unmasks `size` bytes whose first one is byte `offset` of a frame's payload.
void unmask(std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 4>& mask,
            std::uint64_t offset);

}  // namespace webshell::qt
