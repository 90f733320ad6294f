#include "qt/bytes_session.h"

#include <utility>
#include <variant>

namespace webshell::qt {

void ByteSession::read(ByteSource& source, SessionOutput& out) {
  while (!ending_) {
    FrameReader::Event event = frames_.next(source, uploads_);
    tell_failed(out);
    switch (event.kind) {
      case FrameReader::Event::Kind::more:
        return;
      case FrameReader::Event::Kind::refused:
        return refuse(event.reason, out);
      case FrameReader::Event::Kind::ping:
        out.send(encode_frame(frame::pong, event.payload));
        break;
      case FrameReader::Event::Kind::close:
        // Answered with the page's own code, as the protocol asks, then the connection ends.
        out.send(encode_frame(frame::close, event.payload.left(2)));
        ending_ = true;
        out.end();
        return;
      case FrameReader::Event::Kind::text: {
        Uploads::Step step = uploads_.on_text(event.payload);
        if (const auto* refusal = std::get_if<Uploads::Refusal>(&step)) return refuse(refusal->reason, out);
        if (const auto* answered = std::get_if<Uploads::Answer>(&step)) answer(answered->call, answered->outcome, out);
        if (auto* forward = std::get_if<Uploads::Forward>(&step)) {
          out.forward(std::move(forward->cmd), std::move(forward->args), std::move(forward->bytes), forward->call);
        }
        break;
      }
    }
  }
}

namespace {

void send_json(const Json& message, SessionOutput& out) {
  // A command's text that is not UTF-8 is shown with replacement characters rather than lost.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  out.send(encode_frame(frame::text, QByteArray::fromStdString(text)));
}

}  // namespace

void ByteSession::answer(std::uint64_t call, const Outcome& outcome, SessionOutput& out) {
  if (ending_) return;
  Json reply = {{"call", call}, {"ok", outcome.ok}, {"value", outcome.value}};
  if (uploads_.settle(call, outcome.ok)) reply["kept"] = true;
  send_json(reply, out);
}

void ByteSession::tell_failed(SessionOutput& out) {
  for (Uploads::Failed& failed : uploads_.take_failed()) {
    send_json({{"upload", failed.upload}, {"ok", false}, {"value", std::move(failed.reason)}}, out);
  }
}

void ByteSession::refuse(const char* reason, SessionOutput& out) {
  uploads_.clear();
  if (ending_) return;
  QByteArray payload;
  payload.append(static_cast<char>(frame::policy_violated >> 8));
  payload.append(static_cast<char>(frame::policy_violated & 0xFF));
  payload.append(reason);
  out.send(encode_frame(frame::close, payload));
  ending_ = true;
  out.end();
}

}  // namespace webshell::qt
