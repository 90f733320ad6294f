#include "qt/qt_bytes_stream.h"

#include <algorithm>
#include <optional>

#include <QWebSocket>

namespace webshell::qt {

namespace {

std::optional<std::uint64_t> id_field(const Json& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

BytesStream::BytesStream(QWebSocket* socket, Forward forward)
    : socket_(socket), forward_(std::move(forward)) {
  socket_->setParent(this);
  socket_->setMaxAllowedIncomingMessageSize(max_message);
  connect(socket_, &QWebSocket::textMessageReceived, this,
          [this](const QString& text) { on_text(text); });
  connect(socket_, &QWebSocket::binaryMessageReceived, this,
          [this](const QByteArray& data) { on_binary(data); });
  connect(socket_, &QWebSocket::disconnected, this, &QObject::deleteLater);
}

BytesStream::~BytesStream() = default;

void BytesStream::on_text(const QString& text) {
  const Json message = Json::parse(text.toStdString(), nullptr, false);
  if (!message.is_object()) return refuse("unreadable message");
  const std::string op = message.value("op", "");
  const std::optional<std::uint64_t> upload = id_field(message, "upload");
  if (!upload) return refuse("an upload id is required");

  if (op == "open") {
    if (uploads_.contains(*upload)) return refuse("upload already open");
    Bytes& bytes = uploads_[*upload];
    // The body's announced length saves regrowing a large buffer; it is only a hint.
    if (const auto hint = id_field(message, "size")) {
      bytes.reserve(static_cast<std::size_t>(std::min(*hint, max_staged - staged_)));
    }
    current_ = &bytes;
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
    staged_ -= found->second.size();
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
  Bytes bytes = std::move(found->second);
  uploads_.erase(found);
  staged_ -= bytes.size();
  // The page counts what it sent; anything else means bytes went missing on the way.
  if (bytes.size() != *size) {
    answer(*call, Outcome::failure("byte transfer incomplete: " + std::to_string(bytes.size()) +
                                   " of " + std::to_string(*size) + " bytes arrived"));
    return;
  }
  forward_(cmd->get<std::string>(), *args, std::move(bytes), *call);
}

void BytesStream::on_binary(const QByteArray& data) {
  if (!current_) return refuse("bytes outside an upload");
  const auto size = static_cast<std::uint64_t>(data.size());
  if (size > max_staged - staged_) return refuse("too many bytes held");
  current_->insert(current_->end(), data.begin(), data.end());
  staged_ += size;
}

void BytesStream::answer(std::uint64_t call, const Outcome& outcome) {
  const Json reply = {{"call", call}, {"ok", outcome.ok}, {"value", outcome.value}};
  socket_->sendTextMessage(QString::fromStdString(reply.dump()));
}

void BytesStream::refuse(const char* reason) {
  uploads_.clear();
  current_ = nullptr;
  staged_ = 0;
  socket_->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(reason));
}

}  // namespace webshell::qt
