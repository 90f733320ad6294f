#include "qt/bytes_frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace webshell::qt {

// Eight bytes at a time, since every byte of a body passes here.
void unmask(std::uint8_t* data, std::size_t size, const std::array<std::uint8_t, 4>& mask,
            std::uint64_t offset) {
  std::uint8_t pattern[8];
  for (int k = 0; k < 8; ++k) pattern[k] = mask[(offset + k) & 3];
  std::uint64_t word_mask;
  std::memcpy(&word_mask, pattern, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    word ^= word_mask;
    std::memcpy(data + i, &word, 8);
  }
  for (; i < size; ++i) data[i] ^= pattern[i & 7];
}

FrameReader::Event FrameReader::next(ByteSource& source, BinarySink& sink) {
  for (;;) {
    if (!in_frame_) {
      if (std::optional<Event> stop = read_head(source, sink)) return *stop;
    }
    if (!read_payload(source, sink)) return {};
    if (std::optional<Event> done = finish_frame()) return *done;
  }
}

std::optional<FrameReader::Event> FrameReader::read_head(ByteSource& source, BinarySink& sink) {
  const auto refuse = [](const char* reason) {
    return Event{Event::Kind::refused, {}, reason};
  };
  std::uint8_t head[14];
  const std::size_t seen = source.peek(head, sizeof head);
  if (seen < 2) return Event{};
  const bool fin = (head[0] & 0x80) != 0;
  const std::uint8_t opcode = head[0] & 0x0F;
  if ((head[0] & 0x70) != 0) return refuse("no extension was agreed");
  if ((head[1] & 0x80) == 0) return refuse("a page's frames are masked");
  std::uint64_t length = head[1] & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    if (seen < 4) return Event{};
    length = (std::uint64_t{head[2]} << 8) | head[3];
    at = 4;
  } else if (length == 127) {
    if (seen < 10) return Event{};
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | head[i];
    at = 10;
  }
  if (seen < at + 4) return Event{};
  if (length > max_frame) return refuse("a frame's length has its top bit clear");
  std::memcpy(mask_.data(), head + at, 4);
  source.skip(at + 4);

  const bool control = (opcode & 0x8) != 0;
  if (control) {
    if (!fin || length > 125) return refuse("a control frame is short and whole");
  } else if (opcode == frame::continuation) {
    if (message_opcode_ == 0) return refuse("a continuation without a message");
  } else if (opcode == frame::text || opcode == frame::binary) {
    if (message_opcode_ != 0) return refuse("a message inside a message");
    message_opcode_ = opcode;
  } else {
    return refuse("unknown frame");
  }
  if (!control && message_opcode_ == frame::binary) {
    if (!sink.accept(length)) return refuse("bytes outside an upload");
  } else if (!control && length > max_text - static_cast<std::uint64_t>(text_.size())) {
    // Subtracted, not added: the gathered text never passes the bound, and a sum could wrap.
    return refuse("message too long");
  }
  in_frame_ = true;
  fin_ = fin;
  opcode_ = opcode;
  remaining_ = length;
  masked_ = 0;
  control_.clear();
  return std::nullopt;
}

bool FrameReader::read_payload(ByteSource& source, BinarySink& sink) {
  const bool control = (opcode_ & 0x8) != 0;
  const bool binary = !control && message_opcode_ == frame::binary;
  while (remaining_ > 0) {
    const std::size_t available = source.available();
    if (available == 0) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
    std::uint8_t* into = nullptr;
    std::size_t asked = n;
    QByteArray* text = control ? &control_ : &text_;
    qsizetype old = 0;
    if (binary) {
      const std::span<std::uint8_t> space = sink.space(n);
      into = space.data();
      asked = std::min(n, space.size());
    } else {
      old = text->size();
      text->resize(old + static_cast<qsizetype>(n));
      into = reinterpret_cast<std::uint8_t*>(text->data()) + old;
    }
    const std::size_t read = asked > 0 ? source.read(into, asked) : 0;
    unmask(into, read, mask_, masked_);
    masked_ += read;
    remaining_ -= read;
    if (binary) sink.filled(read);
    else if (read < n) text->resize(old + static_cast<qsizetype>(read));
    if (read == 0) return false;
  }
  return true;
}

std::optional<FrameReader::Event> FrameReader::finish_frame() {
  in_frame_ = false;
  if (opcode_ == frame::close) return Event{Event::Kind::close, control_};
  if (opcode_ == frame::ping) return Event{Event::Kind::ping, control_};
  if ((opcode_ & 0x8) != 0 || !fin_) return std::nullopt;
  const std::uint8_t finished = std::exchange(message_opcode_, 0);
  if (finished != frame::text) return std::nullopt;
  return Event{Event::Kind::text, std::exchange(text_, {})};
}

QByteArray encode_frame(std::uint8_t opcode, const QByteArray& payload) {
  QByteArray frame;
  frame.reserve(payload.size() + 10);
  frame.append(static_cast<char>(0x80 | opcode));
  const auto size = static_cast<std::uint64_t>(payload.size());
  if (size < 126) {
    frame.append(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.append(static_cast<char>(126));
    frame.append(static_cast<char>(size >> 8));
    frame.append(static_cast<char>(size & 0xFF));
  } else {
    frame.append(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>((size >> shift) & 0xFF));
  }
  return frame + payload;
}

}  // namespace webshell::qt
