// Semantic versions: "major.minor.patch[-pre][+build]".
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "webshell/manifest.h"

namespace webshell {

namespace {

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// Dot-separated identifiers of letters, digits and "-"; numeric ones without leading zeros
// where `strict_numbers` (pre-release) asks for it.
bool identifiers(std::string_view s, bool strict_numbers) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (strict_numbers && numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool number(std::string_view s, std::uint64_t& out) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const Error bad{"invalid version \"" + std::string(text) + "\": expected major.minor.patch"};
  SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifiers(v.build, false)) return bad;
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!identifiers(v.pre, true)) return bad;
    rest = rest.substr(0, dash);
  }
  const auto d1 = rest.find('.');
  if (d1 == std::string_view::npos) return bad;
  const auto d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad;
  if (!number(rest.substr(0, d1), v.major) || !number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !number(rest.substr(d2 + 1), v.patch)) {
    return bad;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace webshell
