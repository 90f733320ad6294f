// The readers of the program's own rule texts: capability files, versions and label globs. None
// throws, a table that resolves grants what the access check then allows, an accepted version
// prints back as it was written, and a glob matches as a plain dynamic-programming matcher of the
// same pattern rules says.
//
// Input: the capability files, separated by NUL bytes. Each line of the input is also read as a
// version, and its first two lines as a pattern and a label.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outside_json.h"
#include "webshell/capabilities.h"

namespace {

using webshell::Json;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// ---- capability files ----------------------------------------------------------------------

bool has_glob_characters(std::string_view pattern) {
  return pattern.find_first_of("*?[\\") != std::string_view::npos;
}

void check_capabilities(const std::vector<std::string_view>& files) {
  std::optional<webshell::Result<webshell::AccessAuthority>> resolved;
  try {
    resolved.emplace(webshell::resolve_capabilities(files));
  } catch (...) {
    __builtin_trap();
  }
  if (!*resolved) return;
  const webshell::AccessAuthority& authority = resolved->value();
  const webshell::AccessTable& table = authority.table();

  // Every grant to local pages of a window named without glob characters lets such a page call
  // the key, unless the key is denied as well.
  for (const auto& [key, grants] : table.allowed) {
    const auto denied = table.denied.find(key);
    const bool refused = denied != table.denied.end() && !denied->second.empty();
    for (const webshell::CommandGrant& grant : grants) {
      if (!grant.origin.local) continue;
      for (const std::string& window : grant.windows) {
        if (has_glob_characters(window)) continue;
        webshell::CallerInfo caller{true, "webshell://localhost/index.html", window, ""};
        const webshell::AccessDecision decision = authority.check(key, caller);
        check(decision.allowed != refused);
      }
    }
  }

  // Resolution depends on the files' values only: their re-encoding resolves to the same table.
  std::vector<std::string> encoded;
  for (std::string_view file : files) {
    const auto value = webshell::detail::read_outside_json(file);
    check(value.ok());
    encoded.push_back(value.value().dump());
  }
  const auto again =
      webshell::resolve_capabilities(std::vector<std::string_view>(encoded.begin(), encoded.end()));
  check(again.ok());
  const webshell::AccessTable& second = again.value().table();
  check(second.allowed == table.allowed && second.denied == table.denied &&
        second.command_scopes == table.command_scopes && second.global_scopes == table.global_scopes);
}

// ---- versions ------------------------------------------------------------------------------

void check_version(std::string_view text) {
  const auto version = webshell::SemVer::parse(text);
  if (!version) return;
  check(version.value().to_string() == text);
  const auto again = webshell::SemVer::parse(version.value().to_string());
  check(again.ok() && again.value() == version.value());
}

// ---- label globs ---------------------------------------------------------------------------

// One pattern element, matching one character, or any run of them for `star`.
struct Element {
  enum Kind { star, one, literal, set } kind = literal;
  char c = 0;
  std::vector<std::pair<char, char>> ranges;  // for `set`
  bool negated = false;
};

Element element(Element::Kind kind, char c = 0) {
  Element e;
  e.kind = kind;
  e.c = c;
  return e;
}

// The rules: "*" any run, "?" any one character, "[...]" a class ("!" or "^" first negates, a "]"
// first is a member, "a-z" a range), an unclosed "[" itself, "\x" the character x.
std::vector<Element> elements(std::string_view pattern) {
  std::vector<Element> out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '*' || c == '?') {
      out.push_back(element(c == '*' ? Element::star : Element::one));
      ++i;
      continue;
    }
    if (c == '[') {
      Element e = element(Element::set);
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        e.negated = true;
        ++j;
      }
      // A range never ends in "]", so the class closes at the first "]" after its first member.
      const std::size_t close = j < pattern.size() ? pattern.find(']', j + 1) : std::string_view::npos;
      if (close == std::string_view::npos) {
        out.push_back(element(Element::literal, '['));
        ++i;
        continue;
      }
      for (; j < close; ++j) {
        if (j + 2 < close && pattern[j + 1] == '-') {
          e.ranges.emplace_back(pattern[j], pattern[j + 2]);
          j += 2;
        } else {
          e.ranges.emplace_back(pattern[j], pattern[j]);
        }
      }
      out.push_back(std::move(e));
      i = close + 1;
      continue;
    }
    if (c == '\\' && i + 1 < pattern.size()) {
      out.push_back(element(Element::literal, pattern[i + 1]));
      i += 2;
      continue;
    }
    out.push_back(element(Element::literal, c));
    ++i;
  }
  return out;
}

bool takes(const Element& e, char c) {
  switch (e.kind) {
    case Element::one: return true;
    case Element::literal: return e.c == c;
    case Element::set: {
      bool in = false;
      for (const auto& [low, high] : e.ranges) in = in || (low <= c && c <= high);
      return in != e.negated;
    }
    case Element::star: break;
  }
  return false;
}

bool reference_match(std::string_view pattern, std::string_view label) {
  const std::vector<Element> es = elements(pattern);
  // row[l]: the elements so far match label[0, l).
  std::vector<char> row(label.size() + 1, 0);
  row[0] = 1;
  for (const Element& e : es) {
    std::vector<char> next(label.size() + 1, 0);
    for (std::size_t l = 0; l <= label.size(); ++l) {
      if (e.kind == Element::star) {
        next[l] = row[l] || (l > 0 && next[l - 1]);
      } else {
        next[l] = l > 0 && row[l - 1] && takes(e, label[l - 1]);
      }
    }
    row = std::move(next);
  }
  return row[label.size()] != 0;
}

void check_glob(std::string_view pattern, std::string_view label) {
  // Patterns are short rule texts; an unclosed "[" is looked at anew at every step of a match.
  if (pattern.size() > 256 || label.size() > 4096) return;
  check(webshell::label_matches(pattern, label) == reference_match(pattern, label));
  check(webshell::label_matches("*", label));
  // A label stands for itself once its pattern characters are escaped.
  std::string escaped;
  for (char c : label) {
    if (std::string_view("*?[\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  check(webshell::label_matches(escaped, label));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_capabilities(split(text, '\0'));
  const std::vector<std::string_view> lines = split(text, '\n');
  for (std::string_view line : lines) check_version(line);
  check_glob(lines[0], lines.size() > 1 ? lines[1] : std::string_view());
  return 0;
}
