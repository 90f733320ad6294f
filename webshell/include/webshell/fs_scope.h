// The file-system plug-in's scope: which paths the pages may touch.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.h"

namespace webshell {

// Where an allowed path lies on the disk: the allowed folder or file as it was resolved when it
// was allowed, and the names below it, none of them "." or "..". File operations walk these
// names one at a time and follow no link, so a link planted or swapped inside the folder can
// never carry them out of it.
struct ScopedPath {
  std::filesystem::path root;  // absolute, in the machine's own form
  std::vector<std::string> below;
};

// Paths are compared after lexical normalisation ("/" a separator, and "\" too wherever a path is
// read in Windows form: on Windows always, elsewhere in texts that begin with a drive and its root
// or with "\\" and a separator; "." and ".." resolved, a leading "\\?\" dropped, repeated and
// trailing separators ignored) and, where they exist, in resolved form as well. Pattern characters
// in an allowed folder are literal.
class FsScope {
 public:
  // The folder and every path below it at any depth.
  Status allow_directory_recursive(const std::filesystem::path& folder);
  // The folder and its direct contents only (a folder picked in a dialog).
  Status allow_directory(const std::filesystem::path& folder);
  Status allow_file(const std::filesystem::path& file);
  Status deny(const std::filesystem::path& path, bool recursive);

  bool is_allowed(const std::filesystem::path& path) const;
  // Where to operate when `path` is allowed: below the entry that holds the path as the page
  // wrote it ("." and ".." resolved on the text), or else, for a path reached through links from
  // outside, with its folder resolved and its last name as given. None when the path is refused
  // or cannot name anything on this machine (a Windows drive path on POSIX, say).
  std::optional<ScopedPath> reach(const std::filesystem::path& path) const;

 private:
  // A path as compared: the root first ("/", "d:" with the drive letter in lower case,
  // "//server/share", "" when relative), then the names.
  using Key = std::vector<std::string>;
  struct Entry {
    std::vector<Key> forms;  // as given, and resolved on the disk where that differs
    bool recursive = false;
    bool file = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  Status add(std::vector<Entry>& list, const std::filesystem::path& path, bool recursive,
             bool file);
  static bool covers(const Entry& entry, const Key& key);
  // The path's lexical key when the scope allows it.
  std::optional<Key> checked_key(const std::filesystem::path& path) const;
  bool denied(const Key& key) const;
  // Where `key` lies below an allowed entry, if it does; under the lock.
  std::optional<ScopedPath> locate(const Key& key) const;

  mutable std::mutex lock_;
  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
};

}  // namespace webshell
