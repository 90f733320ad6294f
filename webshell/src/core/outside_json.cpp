#include "core/outside_json.h"

#include <exception>
#include <string>

namespace webshell::detail {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is, ends no string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string reader_report(const std::exception& error) {
  std::string text = error.what();
  if (const auto tag = text.find("] "); text.starts_with("[json.exception.") && tag != std::string::npos) {
    text.erase(0, tag + 2);
  }
  return text;
}

Result<Json> read_outside_json(std::string_view text) {
  if (nests_deeper_than(text, kMaxJsonDepth)) return Error{"recursion limit exceeded"};
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return Error{reader_report(error)};
  }
}

}  // namespace webshell::detail
