// The head of a request to the byte endpoint (qt_bytes_endpoint.h), read and checked with no
// socket in sight: a call's POST, or the GET that asks to upgrade to the page's byte socket. Every
// refusal is decided here, before any body is read or any stream is made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "webshell/manifest.h"

namespace webshell::qt {

inline constexpr qsizetype max_head = 16 * 1024;
inline constexpr char bytes_path[] = "/bytes";
// The largest body one request may bring.
inline constexpr std::uint64_t max_body = std::uint64_t{2} << 30;  // 2 GiB

// One header field: a field given twice counts as malformed, so its value is never valid.
struct HeadField {
  enum class Count { absent, once, repeated };
  Count count = Count::absent;
  QByteArray value;  // when given once

  bool given() const { return count != Count::absent; }
  // The value when the field was given exactly once.
  std::optional<QByteArray> once() const {
    return count == Count::once ? std::optional(value) : std::nullopt;
  }
};

struct Head {
  QByteArray method;
  QByteArray target;
  QList<QPair<QByteArray, QByteArray>> fields;

  HeadField field(const char* name) const;
};

// The request line and fields of `text` (the head without its blank line), or none when it is
// not an HTTP/1 head.
std::optional<Head> parse_head(const QByteArray& text);

struct HeadRefusal {
  int status;
  const char* reason;
};
// A call of command `cmd` whose body of `length` bytes follows the head.
struct PostRequest {
  std::string page;
  std::string cmd;
  Json args;
  std::uint64_t length = 0;
};
// The page's byte socket, to be answered with the accept key of `key`.
struct UpgradeRequest {
  std::string page;
  QByteArray key;
};

struct HeadVerdict {
  // Whether the head came from our own origin: only then may the page read the answer.
  bool origin_ok = false;
  std::variant<HeadRefusal, PostRequest, UpgradeRequest> request;
};

// The page of a token, if any page holds it.
using TokenOwner = std::function<std::optional<std::string>(const QString& token)>;

// Checks `text` as a head sent to 127.0.0.1:`port`: our origin, our host, a known token, then
// what the method asks for.
HeadVerdict check_head(const QByteArray& text, quint16 port, const TokenOwner& page_of);

// The status line's phrase for each status the endpoint answers.
const char* status_phrase(int status);

}  // namespace webshell::qt
