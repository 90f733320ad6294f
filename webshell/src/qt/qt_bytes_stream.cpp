#include "qt/qt_bytes_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <QCryptographicHash>
#include <QTcpSocket>

#include "plugins/fs_ops.h"

namespace webshell::qt {

namespace {

constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint16_t kPolicyViolated = 1008;
// The buffer a staged upload's bytes pass through on their way to its file.
constexpr std::size_t kScratch = 256 * 1024;

std::optional<std::uint64_t> id_field(const Json& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Unmasks `size` bytes whose first one is byte `offset` of the frame's payload; eight at a time,
// since every byte of a body passes here.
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

}  // namespace

QByteArray BytesStream::accept_key(const QByteArray& key) {
  return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                  QCryptographicHash::Sha1)
      .toBase64();
}

BytesStream::BytesStream(QTcpSocket* socket, const QByteArray& key, Forward forward, Stage stage)
    : socket_(socket), forward_(std::move(forward)), stage_(std::move(stage)) {
  socket_->setParent(this);
  connect(socket_, &QTcpSocket::readyRead, this, [this] { on_ready_read(); });
  connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  socket_->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n");
  if (socket_->state() != QAbstractSocket::ConnectedState) {
    deleteLater();
    return;
  }
  // Frames that came with the head are already waiting.
  if (socket_->bytesAvailable() > 0) {
    QMetaObject::invokeMethod(this, [this] { on_ready_read(); }, Qt::QueuedConnection);
  }
}

BytesStream::~BytesStream() = default;

void BytesStream::on_ready_read() {
  while (!closing_) {
    if (!in_frame_ && !read_head()) return;
    if (closing_) return;
    read_payload();
    if (in_frame_) return;  // the rest of the payload has not come yet
  }
}

bool BytesStream::read_head() {
  std::uint8_t head[14];
  const qint64 seen = socket_->peek(reinterpret_cast<char*>(head), sizeof head);
  if (seen < 2) return false;
  const bool fin = (head[0] & 0x80) != 0;
  const std::uint8_t opcode = head[0] & 0x0F;
  if ((head[0] & 0x70) != 0) return refuse("no extension was agreed"), false;
  if ((head[1] & 0x80) == 0) return refuse("a page's frames are masked"), false;
  std::uint64_t length = head[1] & 0x7F;
  qint64 at = 2;
  if (length == 126) {
    if (seen < 4) return false;
    length = (std::uint64_t{head[2]} << 8) | head[3];
    at = 4;
  } else if (length == 127) {
    if (seen < 10) return false;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
    at = 10;
  }
  if (seen < at + 4) return false;
  std::memcpy(mask_.data(), head + at, 4);
  socket_->skip(at + 4);

  const bool control = (opcode & 0x8) != 0;
  if (control) {
    if (!fin || length > 125) return refuse("a control frame is short and whole"), false;
  } else if (opcode == kContinuation) {
    if (message_opcode_ == 0) return refuse("a continuation without a message"), false;
  } else if (opcode == kText || opcode == kBinary) {
    if (message_opcode_ != 0) return refuse("a message inside a message"), false;
    message_opcode_ = opcode;
  } else {
    return refuse("unknown frame"), false;
  }
  if (!control && message_opcode_ == kBinary) {
    if (!current_) return refuse("bytes outside an upload"), false;
    if (!current_->file && length > max_staged - staged_)
      return refuse("too many bytes held"), false;
  } else if (!control && text_.size() + length > max_text) {
    return refuse("message too long"), false;
  }
  in_frame_ = true;
  fin_ = fin;
  opcode_ = opcode;
  remaining_ = length;
  masked_ = 0;
  control_.clear();
  return true;
}

void BytesStream::add_to_file(Upload& upload, std::size_t size) {
  while (size > 0) {
    const qint64 got =
        socket_->read(scratch_.data(), static_cast<qint64>(std::min(size, scratch_.size())));
    if (got <= 0) return;
    const auto read = static_cast<std::size_t>(got);
    unmask(reinterpret_cast<std::uint8_t*>(scratch_.data()), read, mask_, masked_);
    upload.file->append(scratch_.data(), read);
    upload.received += read;
    masked_ += read;
    remaining_ -= read;
    size -= read;
  }
}

void BytesStream::read_payload() {
  const bool control = (opcode_ & 0x8) != 0;
  while (remaining_ > 0) {
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0) return;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
    if (!control && message_opcode_ == kBinary && current_->file) {
      // To the disk as it comes, through one small buffer.
      const std::uint64_t before = remaining_;
      add_to_file(*current_, n);
      if (remaining_ == before) return;
      continue;
    }
    std::uint8_t* into = nullptr;
    QByteArray* text = control ? &control_ : &text_;
    if (!control && message_opcode_ == kBinary) {
      // Straight into the upload: the only copy of the body on this side.
      Bytes& bytes = current_->bytes;
      const std::size_t old = bytes.size();
      bytes.resize(old + n);
      into = bytes.data() + old;
    } else {
      const qsizetype old = text->size();
      text->resize(old + static_cast<qsizetype>(n));
      into = reinterpret_cast<std::uint8_t*>(text->data()) + old;
    }
    const qint64 got = socket_->read(reinterpret_cast<char*>(into), static_cast<qint64>(n));
    const std::size_t read = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (read < n) {
      if (!control && message_opcode_ == kBinary)
        current_->bytes.resize(current_->bytes.size() - (n - read));
      else text->chop(static_cast<qsizetype>(n - read));
    }
    unmask(into, read, mask_, masked_);
    masked_ += read;
    remaining_ -= read;
    if (!control && message_opcode_ == kBinary) {
      staged_ += read;
      current_->received += read;
    }
    if (read == 0) return;
  }
  finish_frame();
}

void BytesStream::finish_frame() {
  in_frame_ = false;
  if (opcode_ == kClose) {
    // Answered with the page's own code, as the protocol asks, then the connection ends.
    send_frame(kClose, control_.left(2));
    closing_ = true;
    socket_->disconnectFromHost();
    return;
  }
  if (opcode_ == kPing) {
    send_frame(0xA, control_);
    return;
  }
  if ((opcode_ & 0x8) != 0 || !fin_) return;
  const std::uint8_t finished = message_opcode_;
  message_opcode_ = 0;
  if (finished == kText) {
    const QByteArray text = std::exchange(text_, {});
    on_text(text);
  }
}

void BytesStream::on_text(const QByteArray& text) {
  const Json message = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (!message.is_object()) return refuse("unreadable message");
  const std::string op = message.value("op", "");
  const std::optional<std::uint64_t> upload = id_field(message, "upload");
  if (!upload) return refuse("an upload id is required");

  if (op == "open") {
    if (uploads_.contains(*upload)) return refuse("upload already open");
    Upload& opened = uploads_[*upload];
    const auto near = message.find("near");
    const bool room = std::count_if(uploads_.begin(), uploads_.end(), [](const auto& held) {
                        return held.second.file != nullptr;
                      }) < static_cast<std::ptrdiff_t>(max_staged_files);
    if (near != message.end() && near->is_string() && stage_ && room)
      opened.file = stage_(near->get<std::string>());
    if (opened.file) {
      scratch_.resize(kScratch);
    } else if (const auto hint = id_field(message, "size")) {
      // The body's announced length saves regrowing a large buffer; it is only a hint.
      opened.bytes.reserve(static_cast<std::size_t>(std::min(*hint, max_staged - staged_)));
    }
    current_ = &opened;
    return;
  }
  const auto found = uploads_.find(*upload);
  if (found == uploads_.end()) return refuse("no such upload");
  if (op == "to") {
    current_ = &found->second;
    return;
  }
  if (op == "drop") {
    if (current_ == &found->second) current_ = nullptr;
    staged_ -= found->second.bytes.size();
    uploads_.erase(found);
    return;
  }
  if (op != "commit") return refuse("unknown operation");

  const std::optional<std::uint64_t> call = id_field(message, "call");
  const auto cmd = message.find("cmd");
  const auto args = message.find("args");
  const std::optional<std::uint64_t> size = id_field(message, "size");
  if (!call || cmd == message.end() || !cmd->is_string() || cmd->get<std::string>().empty() ||
      args == message.end() || !args->is_object() || !size) {
    return refuse("a commit needs call, cmd, args and size");
  }
  if (current_ == &found->second) current_ = nullptr;
  Upload taken = std::move(found->second);
  uploads_.erase(found);
  staged_ -= taken.bytes.size();
  // The page counts what it sent; anything else means bytes went missing on the way.
  if (taken.received != *size) {
    answer(*call, Outcome::failure("byte transfer incomplete: " + std::to_string(taken.received) +
                                   " of " + std::to_string(*size) + " bytes arrived"));
    return;
  }
  Payload bytes = taken.file ? Payload(std::move(taken.file)) : Payload(std::move(taken.bytes));
  forward_(cmd->get<std::string>(), *args, std::move(bytes), *call);
}

void BytesStream::answer(std::uint64_t call, const Outcome& outcome) {
  if (closing_) return;
  const Json reply = {{"call", call}, {"ok", outcome.ok}, {"value", outcome.value}};
  send_frame(kText, QByteArray::fromStdString(reply.dump()));
}

void BytesStream::send_frame(std::uint8_t opcode, const QByteArray& payload) {
  QByteArray frame;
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
  socket_->write(frame + payload);
}

void BytesStream::refuse(const char* reason) {
  uploads_.clear();
  current_ = nullptr;
  staged_ = 0;
  if (closing_) return;
  QByteArray payload;
  payload.append(static_cast<char>(kPolicyViolated >> 8));
  payload.append(static_cast<char>(kPolicyViolated & 0xFF));
  payload.append(reason);
  send_frame(kClose, payload);
  closing_ = true;
  socket_->disconnectFromHost();
}

}  // namespace webshell::qt
