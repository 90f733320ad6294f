#include "core/envelope.h"

#include <cstddef>
#include <map>
#include <vector>

#include "core/outside_json.h"

namespace webshell::detail {
namespace {

// Where the unreadable texts of an envelope stand, found by one pass over the text that knows
// just enough of JSON's structure to tell which envelope key and which payload key holds each.
struct Scan {
  // The text with every unreadable piece replaced by one of the same length, so that the JSON
  // reader's positions still point into the page's text.
  std::string clean;
  std::optional<std::string> id_text;             // the number under the envelope's "id"
  std::optional<std::string> envelope_key;        // detail: an envelope key itself
  std::map<std::string, std::string> in_value;    // envelope key -> detail (not "payload")
  std::map<std::string, std::string> payload_keys;  // payload key -> detail
  std::optional<std::string> payload_all;         // detail: no payload key can be told apart
};

struct Frame {
  bool object = false;
  bool want_key = false;
  std::string key;  // the current key of an object, as read
  bool key_bad = false;
};

std::string position(std::string_view text, std::size_t at) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

int hex_value(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Length of the well-formed UTF-8 sequence at `at` (RFC 3629), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Copies the string token that starts at text[at] == '"' into `out`; gives the index after it and
// the reader's detail of its first unreadable piece.
std::size_t scan_string(std::string_view text, std::size_t at, std::string& out,
                        std::optional<std::string>& problem) {
  auto note = [&](const char* what, std::size_t where) {
    if (!problem) problem = what + position(text, where);
  };
  out += '"';
  std::size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += '"';
      return i + 1;
    }
    if (c == '\\') {
      const int unit = i + 1 < text.size() && text[i + 1] == 'u' ? hex_value(text, i + 2) : -1;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
        const int next = paired ? hex_value(text, i + 8) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          note("lone leading surrogate in hex escape", i);
          out += "\\ufffd";
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        note("lone trailing surrogate in hex escape", i);
        out += "\\ufffd";
        i += 6;
      } else {
        const std::size_t length = unit >= 0 ? 6 : 2;
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
      continue;
    }
    if (const std::size_t length = utf8_length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      note("invalid UTF-8 in a text", i);
      out += '?';
      ++i;
    }
  }
  return i;
}

std::string key_text(const std::string& token) {
  const Result<Json> key = read_outside_json(token);
  return key && key.value().is_string() ? key.value().get<std::string>() : token;
}

Scan scan(std::string_view text) {
  Scan result;
  result.clean.reserve(text.size());
  std::vector<Frame> stack;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::optional<std::string> problem;
      const std::size_t token_start = result.clean.size();
      i = scan_string(text, i, result.clean, problem);
      if (stack.empty() || !stack.front().object) continue;
      Frame& top = stack.back();
      const bool is_key = top.object && top.want_key;
      const std::size_t depth = stack.size();
      if (is_key && depth <= 2) {
        top.key = key_text(result.clean.substr(token_start));
        top.key_bad = problem.has_value();
      }
      if (!problem) continue;
      const Frame& envelope = stack.front();
      if (depth == 1 && is_key) {
        if (!result.envelope_key) result.envelope_key = problem;
      } else if (envelope.key_bad) {
        // Counted with the envelope key already.
      } else if (envelope.key != "payload") {
        result.in_value.emplace(envelope.key, *problem);
      } else if (depth == 1 || !stack[1].object || stack[1].key_bad) {
        if (!result.payload_all) result.payload_all = problem;
      } else {
        result.payload_keys.emplace(stack[1].key, *problem);
      }
      continue;
    }
    result.clean += c;
    ++i;
    switch (c) {
      case '{':
      case '[':
        stack.push_back(Frame{c == '{', c == '{', {}, false});
        break;
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        break;
      case ':':
        if (!stack.empty() && stack.back().object) stack.back().want_key = false;
        break;
      case ',':
        if (!stack.empty() && stack.back().object) stack.back().want_key = true;
        break;
      default:
        if (stack.size() == 1 && stack[0].object && !stack[0].want_key && !stack[0].key_bad &&
            stack[0].key == "id" && (c == '-' || (c >= '0' && c <= '9'))) {
          std::size_t end = i;
          while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) !=
                                          std::string_view::npos) {
            ++end;
          }
          result.id_text = std::string(text.substr(i - 1, end - i + 1));
          result.clean.append(text.substr(i, end - i));
          i = end;
        }
    }
  }
  return result;
}

std::optional<Json> number_id(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value;
}

Envelope refused(std::optional<Json> id, std::string why) {
  Envelope envelope;
  envelope.id = std::move(id);
  envelope.refusal = "invalid IPC message: " + why;
  return envelope;
}

Envelope from_document(const Json& document, const Scan* unreadable) {
  Envelope envelope;
  if (!document.is_object()) return envelope;
  const auto id = document.find("id");
  if (id == document.end() || !(envelope.id = number_id(*id))) return envelope;
  if (unreadable && unreadable->envelope_key) {
    return refused(envelope.id, "a key is unreadable: " + *unreadable->envelope_key);
  }
  if (unreadable) {
    if (auto bad = unreadable->in_value.find("cmd"); bad != unreadable->in_value.end()) {
      return refused(envelope.id, "`cmd` is unreadable: " + bad->second);
    }
  }
  const auto cmd = document.find("cmd");
  if (cmd == document.end() || !cmd->is_string() || cmd->get<std::string>().empty()) {
    return refused(envelope.id, "`cmd` must be a command name");
  }
  envelope.cmd = cmd->get<std::string>();
  if (const auto payload = document.find("payload"); payload != document.end()) {
    envelope.payload = *payload;
  }
  if (!unreadable) return envelope;
  if (unreadable->payload_all) {
    envelope.unreadable.all = unreadable->payload_all;
    envelope.payload = Json::object();
  }
  for (const auto& [key, detail] : unreadable->payload_keys) {
    envelope.unreadable.keys.emplace(key, detail);
    if (envelope.payload.is_object()) envelope.payload.erase(key);
  }
  return envelope;
}

}  // namespace

Envelope read_envelope(std::string_view text) {
  // Nearly every envelope reads at once; only one that does not is scanned for its bad texts.
  Result<Json> document = read_outside_json(text);
  if (document) return from_document(document.value(), nullptr);

  const Scan found = scan(text);
  document = read_outside_json(found.clean);
  if (document) return from_document(document.value(), &found);
  // Unreadable for another cause (a syntax error, a number out of range, nesting too deep): the
  // call is refused when its id at least can be read.
  if (!found.id_text) return Envelope{};
  const Result<Json> id = read_outside_json(*found.id_text);
  if (!id || !id.value().is_number()) return Envelope{};
  return refused(id.value(), document.error().message);
}

}  // namespace webshell::detail
