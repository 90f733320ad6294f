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

bool same_letters(std::string_view name, std::string_view upper) {
  return std::equal(name.begin(), name.end(), upper.begin(), upper.end(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; });
}

// A network root from the names after its separators: the server and the share are part of it.
void network_root(const std::vector<std::string>& names, std::size_t server, PathText& path) {
  path.root = "\\\\";
  if (names.size() > server) path.root += names[server] + "\\";
  if (names.size() > server + 1) path.root += names[server + 1] + "\\";
  if (names.size() > server + 2) path.parts.assign(names.begin() + static_cast<std::ptrdiff_t>(server + 2), names.end());
}

}  // namespace

// A letter A to Z in either case, whatever the locale: a drive letter is never anything else.
bool begins_with_drive(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

bool windows_only_form(std::string_view text) { return is_windows_absolute_path(text) && text[0] != '/'; }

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
  if (rest.starts_with("\\\\")) {
    // Read name by name, so that however many separators stand between them, the form that
    // comes out splits back into the same root.
    const auto names = split_parts(rest, true);
    if (!names.empty() && (names[0] == "?" || names[0] == ".")) {
      // A verbatim or device prefix before a drive or UNC is the plain form; a verbatim drive
      // has no current folder, so it is always the drive's root.
      if (names.size() > 1 && begins_with_drive(names[1])) {
        path.root = names[1].substr(0, 2) + "\\";
        if (names[1].size() > 2) path.parts.push_back(names[1].substr(2));
        path.parts.insert(path.parts.end(), names.begin() + 2, names.end());
        return path;
      }
      if (names.size() > 2 && same_letters(names[1], "UNC")) {
        network_root(names, 2, path);
        // A server "?" or "." has no plain form: it would read back as a device prefix.
        if (names[2] == "?" || names[2] == ".") {
          path.root = "\\\\" + names[0] + "\\" + names[1] + path.root.substr(1);
        }
        return path;
      }
      // Any other device path keeps its prefix, with "?" or "." as its server.
    }
    network_root(names, 0, path);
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
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) text += sep;
    text += path.parts[i];
  }
  if (text.empty()) return ".";
  // Relative, but it would read as a root: "C:x" in Windows form, "C:\x" or "\\x" in POSIX form.
  if (path.root.empty() && (path.windows ? begins_with_drive(text) : windows_only_form(text))) {
    return std::string(".") + sep + text;
  }
  return text;
}

PathText joined_path(const std::vector<std::string>& texts, bool windows) {
  PathText acc;
  acc.windows = windows;
  for (const auto& text : texts) {
    if (text.empty()) continue;
    PathText next = split_path(text, windows);
    if (!next.root.empty()) {
      // "\x" keeps the drive that came before it.
      if (windows && next.root == "\\" && acc.root.size() >= 2 && acc.root[1] == ':') {
        next.root = acc.root.substr(0, 2) + "\\";
      }
      acc = std::move(next);
    } else {
      for (auto& p : next.parts) acc.parts.push_back(std::move(p));
    }
  }
  normalize_parts(acc);
  return acc;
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
