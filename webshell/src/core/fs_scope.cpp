// The file-system scope. Paths become keys: the root, then the names, split at the separators of
// the text's form and with "." and ".." resolved on the text; a path that can be looked at on this
// machine is also resolved on the disk (links followed), and that form is the one a check trusts,
// so a link inside an allowed folder cannot lead out of it. Where an operation then goes is told
// by `reach`, as names below the allowed folder that the operation walks without following links.
#include "webshell/fs_scope.h"

#include <algorithm>
#include <cctype>

#include "core/host.h"
#include "core/path_text.h"

namespace webshell {

namespace {

using Key = std::vector<std::string>;
using detail::path_of;
using detail::utf8_of;

// Only a POSIX-form root is "/": the root of the current drive ("\\" in Windows form) is not the
// POSIX root, and on POSIX it names nothing.
std::string root_key(const detail::PathText& path) {
  const std::string& root = path.root;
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
  return path.windows ? "\\" : "/";
}

bool native_absolute(const Key& key) {
  if (key.empty()) return false;
  if (detail::windows_host()) return key[0].size() == 2 || key[0].starts_with("//");
  return key[0] == "/";
}

std::filesystem::path to_native(const Key& key) {
  std::string text;
  if (detail::windows_host()) {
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
  // No system takes a NUL in a path: it would cut the name short ("..\0x" would open "..").
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  detail::PathText parts = detail::split_path(text, detail::reads_as_windows_path(text));
  if (parts.root.size() == 2 && parts.root[1] == ':') parts.root += "\\";  // "D:" as its root
  if (parts.root.empty()) {
    // Relative: below the working folder.
    if (depth > 0) return std::nullopt;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    auto base = text_key(utf8_of(cwd), depth + 1);
    if (!base) return std::nullopt;
    detail::PathText joined = detail::split_path(utf8_of(cwd), detail::windows_host());
    if (joined.root.size() == 2 && joined.root[1] == ':') joined.root += "\\";
    for (auto& p : parts.parts) joined.parts.push_back(std::move(p));
    parts = std::move(joined);
  }
  detail::normalize_parts(parts);
  Key key;
  key.push_back(root_key(parts));
  for (auto& p : parts.parts) key.push_back(std::move(p));
  return key;
}

// The key of the path as the disk resolves it: its longest existing leading part with links
// followed, then the rest as it stands. A leading part that cannot be looked at (too long, in a
// folder that cannot be searched, on a share that does not answer) ends the existing part, where
// a resolution of the whole path at once would give up and leave the links in it unresolved.
// None only when an existing part cannot be resolved.
std::optional<Key> resolved_key(const Key& key) {
  if (!native_absolute(key)) return std::nullopt;
  std::filesystem::path existing = to_native(Key(key.begin(), key.begin() + 1));
  std::size_t count = 1;
  std::error_code ec;
  for (; count < key.size(); ++count) {
    std::filesystem::path longer = existing / path_of(key[count]);
    if (!std::filesystem::exists(std::filesystem::status(longer, ec))) break;
    existing = std::move(longer);
  }
  if (count == 1) return key;  // a root is no link
  auto resolved = std::filesystem::canonical(existing, ec);
  if (ec) return std::nullopt;
  for (std::size_t i = count; i < key.size(); ++i) resolved /= path_of(key[i]);
  return text_key(utf8_of(resolved));
}

// Names compare as the machine's file names do: on Windows without regard to letter case. The
// keys keep the names as given, so an operation creates what the page named.
bool same_name(const std::string& a, const std::string& b) {
  return a == b || detail::name_compare_form(a) == detail::name_compare_form(b);
}

bool starts_with(const Key& key, const Key& prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin(), same_name);
}

bool form_covers(const Key& form, bool recursive, bool file, const Key& key) {
  if (file) return key.size() == form.size() && starts_with(key, form);
  if (recursive) return starts_with(key, form);
  return starts_with(key, form) && key.size() <= form.size() + 1;
}

}  // namespace

bool FsScope::covers(const Entry& entry, const Key& key) {
  return std::any_of(entry.forms.begin(), entry.forms.end(), [&](const Key& form) {
    return form_covers(form, entry.recursive, entry.file, key);
  });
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
  entry.forms.push_back(*key);
  if (auto resolved = resolved_key(*key); resolved && *resolved != *key) {
    entry.forms.push_back(std::move(*resolved));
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
  // A path of this machine whose existing part cannot be resolved is refused: its text alone
  // could lead through a link out of a folder.
  if (!resolved && native_absolute(*lexical)) return std::nullopt;
  const Key& effective = resolved ? *resolved : *lexical;
  std::lock_guard hold(lock_);
  if (denied(*lexical) || denied(effective)) return std::nullopt;
  const bool allowed = std::any_of(allow_.begin(), allow_.end(),
                                   [&](const Entry& entry) { return covers(entry, effective); });
  if (!allowed) return std::nullopt;
  return lexical;
}

bool FsScope::denied(const Key& key) const {
  return std::any_of(deny_.begin(), deny_.end(),
                     [&](const Entry& entry) { return covers(entry, key); });
}

std::optional<ScopedPath> FsScope::locate(const Key& key) const {
  for (const Entry& entry : allow_) {
    for (const Key& form : entry.forms) {
      if (!form_covers(form, entry.recursive, entry.file, key)) continue;
      // The walk starts from the form resolved when the entry was made: later links in its way
      // are refused rather than followed.
      const Key& root = entry.forms.back();
      if (!native_absolute(root)) continue;
      ScopedPath place;
      place.root = to_native(root);
      place.below.assign(key.begin() + static_cast<std::ptrdiff_t>(form.size()), key.end());
      return place;
    }
  }
  return std::nullopt;
}

bool FsScope::is_allowed(const std::filesystem::path& path) const {
  return checked_key(path).has_value();
}

std::optional<ScopedPath> FsScope::reach(const std::filesystem::path& path) const {
  auto lexical = checked_key(path);
  if (!lexical || !native_absolute(*lexical)) return std::nullopt;
  {
    std::lock_guard hold(lock_);
    if (auto place = locate(*lexical)) return place;
  }
  if (lexical->size() < 2) return std::nullopt;
  Key folder(lexical->begin(), lexical->end() - 1);
  auto through_links = resolved_key(folder);
  if (!through_links) return std::nullopt;
  through_links->push_back(lexical->back());
  std::lock_guard hold(lock_);
  if (denied(*through_links)) return std::nullopt;
  return locate(*through_links);
}

}  // namespace webshell
