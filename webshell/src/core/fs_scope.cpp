// The file-system scope. Paths become keys: the root, then the names, with "\" and "/" both
// separators and "." and ".." resolved on the text; a path that can be looked at on this machine
// is also resolved on the disk (links followed), and that form is the one a check trusts, so a
// link inside an allowed folder cannot lead out of it.
#include "webshell/fs_scope.h"

#include <algorithm>
#include <cctype>

#include "core/host.h"
#include "core/path_text.h"

namespace webshell {

namespace {

using Key = std::vector<std::string>;
using detail::kWindowsHost;
using detail::path_of;
using detail::utf8_of;

std::string root_key(const std::string& root) {
  if (root.empty()) return {};
  if (root.size() >= 2 && root[1] == ':') {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])))) + ":";
  }
  if (root.starts_with("\\\\")) {
    std::string unc = root;
    std::replace(unc.begin(), unc.end(), '\\', '/');
    while (unc.size() > 2 && unc.back() == '/') unc.pop_back();
    return unc;
  }
  return "/";
}

bool native_absolute(const Key& key) {
  if (key.empty()) return false;
  if (kWindowsHost) return key[0].size() == 2 || key[0].starts_with("//");
  return key[0] == "/";
}

std::filesystem::path to_native(const Key& key) {
  std::string text;
  if (kWindowsHost) {
    text = key[0].starts_with("//") ? "\\\\" + key[0].substr(2) + "\\" : key[0] + "\\";
    std::replace(text.begin(), text.end(), '/', '\\');
    for (std::size_t i = 1; i < key.size(); ++i) text += (i > 1 ? "\\" : "") + key[i];
  } else {
    text = "/";
    for (std::size_t i = 1; i < key.size(); ++i) text += (i > 1 ? "/" : "") + key[i];
  }
  return path_of(text);
}

std::optional<Key> text_key(const std::string& text, int depth = 0) {
  if (text.empty()) return std::nullopt;
  detail::PathText parts = detail::split_path(text, true);
  if (parts.root.size() == 2 && parts.root[1] == ':') parts.root += "\\";  // "D:" as its root
  if (parts.root.empty()) {
    // Relative: below the working folder.
    if (depth > 0) return std::nullopt;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    auto base = text_key(utf8_of(cwd), depth + 1);
    if (!base) return std::nullopt;
    detail::PathText joined = detail::split_path(utf8_of(cwd), true);
    if (joined.root.size() == 2 && joined.root[1] == ':') joined.root += "\\";
    for (auto& p : parts.parts) joined.parts.push_back(std::move(p));
    parts = std::move(joined);
  }
  detail::normalize_parts(parts);
  Key key;
  key.push_back(root_key(parts.root));
  for (auto& p : parts.parts) key.push_back(std::move(p));
  return key;
}

// The key of the path as the disk resolves it: its longest existing leading part with links
// followed, then the rest as it stands.
std::optional<Key> resolved_key(const Key& key) {
  if (!native_absolute(key)) return std::nullopt;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(to_native(key), ec);
  if (ec) return std::nullopt;
  return text_key(utf8_of(resolved));
}

// The key as names compare on this machine: without regard to letter case on Windows. Only
// comparisons use it; the path that is operated on keeps the names as they were given.
Key compare_form(Key key) {
  for (auto& name : key) name = detail::name_compare_form(std::move(name));
  return key;
}

bool starts_with(const Key& key, const Key& prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

bool FsScope::covers(const Entry& entry, const Key& key) {
  for (const Key& form : entry.forms) {
    if (entry.file) {
      if (key == form) return true;
    } else if (entry.recursive) {
      if (starts_with(key, form)) return true;
    } else if (starts_with(key, form) && key.size() <= form.size() + 1) {
      return true;
    }
  }
  return false;
}

Status FsScope::add(std::vector<Entry>& list, const std::filesystem::path& path, bool recursive,
                    bool file) {
  const std::string text = utf8_of(path);
  // The resolution happens under the lock so that a concurrent check sees the whole entry or none.
  std::lock_guard hold(lock_);
  auto key = text_key(text);
  if (!key) return Error{"cannot make a scope entry from the path \"" + text + "\""};
  Entry entry;
  entry.recursive = recursive;
  entry.file = file;
  entry.forms.push_back(compare_form(*key));
  if (auto resolved = resolved_key(*key)) {
    Key form = compare_form(std::move(*resolved));
    if (form != entry.forms.front()) entry.forms.push_back(std::move(form));
  }
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  return {};
}

Status FsScope::allow_directory_recursive(const std::filesystem::path& folder) {
  return add(allow_, folder, true, false);
}
Status FsScope::allow_directory(const std::filesystem::path& folder) {
  return add(allow_, folder, false, false);
}
Status FsScope::allow_file(const std::filesystem::path& file) { return add(allow_, file, false, true); }
Status FsScope::deny(const std::filesystem::path& path, bool recursive) {
  return add(deny_, path, recursive, false);
}

std::optional<FsScope::Key> FsScope::checked_key(const std::filesystem::path& path) const {
  auto lexical = text_key(utf8_of(path));
  if (!lexical) return std::nullopt;
  const auto resolved = resolved_key(*lexical);
  const Key lexical_form = compare_form(*lexical);
  const Key effective = resolved ? compare_form(*resolved) : lexical_form;
  std::lock_guard hold(lock_);
  for (const Entry& entry : deny_) {
    if (covers(entry, lexical_form) || covers(entry, effective)) return std::nullopt;
  }
  const bool allowed = std::any_of(allow_.begin(), allow_.end(),
                                   [&](const Entry& entry) { return covers(entry, effective); });
  if (!allowed) return std::nullopt;
  return lexical;
}

bool FsScope::is_allowed(const std::filesystem::path& path) const {
  return checked_key(path).has_value();
}

std::optional<std::filesystem::path> FsScope::access_path(const std::filesystem::path& path) const {
  auto key = checked_key(path);
  if (!key || !native_absolute(*key)) return std::nullopt;
  return to_native(*key);
}

}  // namespace webshell
