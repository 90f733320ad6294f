#include "qt/bytes_head.h"

#include <QUrl>
#include <QUrlQuery>

#include "core/outside_json.h"
#include "qt/qt_engine.h"

namespace webshell::qt {

HeadField Head::field(const char* name) const {
  HeadField found;
  for (const auto& [key, value] : fields) {
    if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (found.given()) return {HeadField::Count::repeated, {}};
    found = {HeadField::Count::once, value};
  }
  return found;
}

std::optional<Head> parse_head(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
  if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) return std::nullopt;
  Head head{request[0], request[1], {}};
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return std::nullopt;
    head.fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  return head;
}

namespace {

// Content-Length as decimal digits only: no sign, no space, nothing the number reader would
// skip, and short enough not to overflow.
std::optional<std::uint64_t> content_length(const QByteArray& text) {
  if (text.isEmpty() || text.size() > 19) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  bool number = false;
  const qulonglong length = text.toULongLong(&number);
  return number ? std::optional<std::uint64_t>(length) : std::nullopt;
}

}  // namespace

HeadVerdict check_head(const QByteArray& text, quint16 port, const TokenOwner& page_of) {
  HeadVerdict verdict;
  const auto refuse = [&verdict](int status, const char* reason) {
    verdict.request = HeadRefusal{status, reason};
    return verdict;
  };
  const std::optional<Head> head = parse_head(text);
  if (!head) return refuse(400, "malformed request");
  verdict.origin_ok = head->field("Origin").once() == QByteArray(app_origin);

  const QByteArray expected_host = "127.0.0.1:" + QByteArray::number(port);
  if (head->field("Host").once() != expected_host) return refuse(421, "foreign host");
  if (!verdict.origin_ok) return refuse(403, "origin not allowed");
  const bool upgrade =
      head->method == "GET" &&
      head->field("Upgrade").once().value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) == 0;
  if (head->method != "POST" && !upgrade) return refuse(405, "only POST and WebSocket are served");

  const QUrl url(QString::fromLatin1(head->target));
  if (url.path() != QLatin1String(bytes_path)) return refuse(404, "no such endpoint");
  const QUrlQuery query(url);
  const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  std::optional<std::string> page = page_of(token);
  if (!page) return refuse(403, "unknown token");
  if (upgrade) {
    if (head->field("Sec-WebSocket-Version").once() != QByteArray("13")) {
      return refuse(426, "WebSocket version 13 is required");
    }
    const std::optional<QByteArray> key = head->field("Sec-WebSocket-Key").once();
    if (!key || QByteArray::fromBase64(*key).size() != 16) return refuse(400, "bad Sec-WebSocket-Key");
    verdict.request = UpgradeRequest{std::move(*page), *key};
    return verdict;
  }

  PostRequest post{std::move(*page), {}, Json::object(), 0};
  post.cmd = query.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded).toStdString();
  if (post.cmd.empty()) return refuse(400, "missing cmd");
  const std::string args_text =
      query.queryItemValue(QStringLiteral("args"), QUrl::FullyDecoded).toStdString();
  if (!args_text.empty()) {
    Result<Json> args = detail::read_outside_json(args_text);
    if (!args || !args.value().is_object()) return refuse(400, "args must be a JSON object");
    post.args = std::move(args).value();
  }

  if (head->field("Transfer-Encoding").given()) return refuse(411, "a Content-Length body is required");
  const HeadField length_field = head->field("Content-Length");
  if (!length_field.given()) return refuse(411, "Content-Length required");
  const std::optional<std::uint64_t> length = content_length(length_field.value);
  if (!length_field.once() || !length) return refuse(400, "bad Content-Length");
  if (*length > max_body) return refuse(413, "body too large");
  post.length = *length;
  verdict.request = std::move(post);
  return verdict;
}

const char* status_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace webshell::qt
