#include "core/path_text.h"

#include <algorithm>

namespace webshell {

namespace {

bool any_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_windows_absolute_path(std::string_view text) {
  if (text.size() >= 3 && detail::begins_with_drive(text) && any_separator(text[2])) return true;
  return text.size() >= 2 && any_separator(text[0]) && any_separator(text[1]);
}

}  // namespace webshell

namespace webshell::detail {

namespace {

bool is_sep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

std::vector<std::string> split_parts(std::string_view text, bool windows) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i], windows)) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_sep(text[j], windows)) ++j;
    if (j > i) parts.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return parts;
}

// "\\?\" or "\\.\" (or the same without its last "\"), in a text whose "/" are already "\".
bool device_prefix(std::string_view text) {
  return text.size() >= 3 && text.starts_with("\\\\") && (text[2] == '?' || text[2] == '.') &&
         (text.size() == 3 || text[3] == '\\');
}

bool unc_marker(std::string_view text) {
  return text.size() >= 4 && (text[0] == 'U' || text[0] == 'u') && (text[1] == 'N' || text[1] == 'n') &&
         (text[2] == 'C' || text[2] == 'c') && text[3] == '\\';
}

// A network root: the server and the share are part of it. The text begins with two separators.
void network_root(std::string_view names_text, PathText& path) {
  auto names = split_parts(names_text, true);
  path.root = "\\\\";
  if (!names.empty()) path.root += names[0] + "\\";
  if (names.size() > 1) path.root += names[1] + "\\";
  if (names.size() > 2) path.parts.assign(names.begin() + 2, names.end());
}

}  // namespace

// A letter A to Z in either case, whatever the locale: a drive letter is never anything else.
bool begins_with_drive(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

bool windows_only_form(std::string_view text) {
  return begins_with_drive(text) || (is_windows_absolute_path(text) && text[0] != '/');
}

PathText split_path(std::string_view text, bool windows) {
  PathText path;
  path.windows = windows;
  if (!windows) {
    if (!text.empty() && text[0] == '/') path.root = "/";
    path.parts = split_parts(text, false);
    return path;
  }
  std::string t(text);
  for (char& c : t)
    if (c == '/') c = '\\';
  std::string_view rest = t;
  if (device_prefix(rest)) {
    const std::string_view inner = rest.substr(std::min<std::size_t>(4, rest.size()));
    if (begins_with_drive(inner)) {
      // A verbatim drive has no current folder: it is always the drive's root.
      path.root = std::string(inner.substr(0, 2)) + "\\";
      path.parts = split_parts(inner.substr(2), true);
      return path;
    }
    if (unc_marker(inner) && !split_parts(inner.substr(4), true).empty()) {
      network_root(inner.substr(4), path);
      return path;
    }
    // Any other device path keeps its prefix, with "?" or "." as its server.
  }
  if (rest.starts_with("\\\\")) {
    network_root(rest.substr(2), path);
    return path;
  }
  if (begins_with_drive(rest)) {
    path.root = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
    if (!rest.empty() && rest[0] == '\\') path.root += "\\";
  } else if (!rest.empty() && rest[0] == '\\') {
    path.root = "\\";
  }
  path.parts = split_parts(rest, true);
  return path;
}

void normalize_parts(PathText& path) {
  std::vector<std::string> out;
  for (auto& part : path.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (path.root.empty() || (path.root.size() == 2 && path.root[1] == ':')) {
        out.push_back(part);  // a relative path keeps what it cannot resolve
      }
      continue;
    }
    out.push_back(std::move(part));
  }
  path.parts = std::move(out);
}

std::string format_path(const PathText& path) {
  const char sep = path.windows ? '\\' : '/';
  std::string text = path.root;
  if (path.root.empty() && !path.parts.empty() && windows_only_form(path.parts.front())) {
    text = std::string(".") + sep;
  }
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) text += sep;
    text += path.parts[i];
  }
  if (text.empty()) return ".";
  return text;
}

bool is_absolute_path(const PathText& path) {
  if (!path.windows) return path.root == "/";
  if (path.root.starts_with("\\\\")) return true;
  return path.root.size() == 3 && path.root[1] == ':';
}

std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace webshell::detail
