// The file-system plug-in's scope: which paths the pages may touch.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.h"

namespace webshell {

// Paths are compared after lexical normalisation ("\" and "/" both separators, "." and ".."
// resolved, a leading "\\?\" dropped, repeated and trailing separators ignored) and, where they
// exist, in resolved form as well. Pattern characters in an allowed folder are literal.
class FsScope {
 public:
  // The folder and every path below it at any depth.
  Status allow_directory_recursive(const std::filesystem::path& folder);
  // The folder and its direct contents only (a folder picked in a dialog).
  Status allow_directory(const std::filesystem::path& folder);
  Status allow_file(const std::filesystem::path& file);
  Status deny(const std::filesystem::path& path, bool recursive);

  bool is_allowed(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::vector<std::string> parts;  // normalised components; a drive root keeps its "d:"
    bool recursive = false;
    bool file = false;
  };
  mutable std::mutex lock_;
  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
};

}  // namespace webshell
