// The head of a request to the byte endpoint. Property: no exception, and a head that is not
// refused passed every check, as a second, plain reading of the same text finds: one Origin that
// is ours, one Host that is ours, a known token; for an upgrade a GET with one Upgrade to
// websocket, version 13 and one 16-byte key; for a call a POST with one Content-Length of digits
// within the bound and no Transfer-Encoding. A refused head never reaches the page's stream.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes_fuzz_exchange.h"
#include "qt/bytes_head.h"
#include "qt/qt_engine.h"

namespace {

using webshell::qt::testing::check;

constexpr quint16 kPort = 4242;
const QString kToken = QStringLiteral("5ecret");

std::string trimmed(const std::string& text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && space(text[from])) ++from;
  while (to > from && space(text[to - 1])) --to;
  return text.substr(from, to - from);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The head read plainly: its request line and each field's values by lower-case name.
struct PlainHead {
  std::string request;
  std::vector<std::pair<std::string, std::string>> fields;

  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : fields) {
      if (key == name) found.push_back(value);
    }
    return found;
  }
  bool once(const std::string& name, const std::string& expected) const {
    const std::vector<std::string> found = values(name);
    return found.size() == 1 && found[0] == expected;
  }
};

PlainHead read_plainly(const std::string& text) {
  PlainHead head;
  std::size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (first) {
      head.request = line;
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      head.fields.push_back({lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1))});
    }
  }
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webshell::qt;
  if (size > static_cast<std::size_t>(max_head)) return 0;
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  std::optional<QString> asked;
  HeadVerdict verdict;
  try {
    verdict = check_head(text, kPort, [&](const QString& token) -> std::optional<std::string> {
      asked = token;
      return token == kToken ? std::optional<std::string>("page") : std::nullopt;
    });
  } catch (...) {
    check(false);
  }
  const PlainHead plain = read_plainly(text.toStdString());
  const bool ours = plain.once("origin", app_origin);
  check(!verdict.origin_ok || ours);
  if (std::holds_alternative<HeadRefusal>(verdict.request)) {
    const int status = std::get<HeadRefusal>(verdict.request).status;
    check(status >= 400 && status < 500);
    return 0;
  }
  // Granted: every check passed, and only then was the token looked up.
  check(verdict.origin_ok && ours && plain.once("host", "127.0.0.1:" + std::to_string(kPort)));
  check(asked == kToken);
  if (const auto* upgrade = std::get_if<UpgradeRequest>(&verdict.request)) {
    check(plain.request.starts_with("GET "));
    const std::vector<std::string> protocol = plain.values("upgrade");
    check(protocol.size() == 1 && lower(protocol[0]) == "websocket");
    check(plain.once("sec-websocket-version", "13"));
    check(plain.once("sec-websocket-key", upgrade->key.toStdString()));
    check(QByteArray::fromBase64(upgrade->key).size() == 16 && upgrade->page == "page");
    return 0;
  }
  const auto& post = std::get<PostRequest>(verdict.request);
  check(plain.request.starts_with("POST "));
  check(plain.values("transfer-encoding").empty());
  const std::vector<std::string> length = plain.values("content-length");
  check(length.size() == 1 && !length[0].empty() &&
        std::all_of(length[0].begin(), length[0].end(), [](char c) { return c >= '0' && c <= '9'; }));
  check(post.length <= max_body && std::to_string(post.length) == length[0].substr(length[0].find_first_not_of('0') == std::string::npos
                                                                                       ? length[0].size() - 1
                                                                                       : length[0].find_first_not_of('0')));
  check(!post.cmd.empty() && post.args.is_object() && post.page == "page");
  return 0;
}
