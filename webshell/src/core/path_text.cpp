#include "core/path_text.h"

#include <cctype>

namespace webshell::detail {

namespace {

bool is_sep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool drive_prefix(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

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

}  // namespace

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
  bool unc = false;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\")) {
    rest.remove_prefix(4);
    if (rest.size() >= 4 && (rest.substr(0, 4) == "UNC\\" || rest.substr(0, 4) == "unc\\")) {
      rest.remove_prefix(4);
      unc = true;
    }
  } else if (rest.size() > 2 && rest.starts_with("\\\\") && rest[2] != '\\') {
    rest.remove_prefix(2);
    unc = true;
  }
  if (unc) {
    auto names = split_parts(rest, true);
    std::string root = "\\\\";
    if (!names.empty()) root += names[0];
    root += "\\";
    if (names.size() > 1) root += names[1] + "\\";
    path.root = root;
    if (names.size() > 2) path.parts.assign(names.begin() + 2, names.end());
    return path;
  }
  if (drive_prefix(rest)) {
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
