// The file-system scope against page texts: a path it accepts lies under an allowed folder, as
// judged here on its own (names compared one by one after a plain normalisation and the disk's
// resolution of links), never under a denied one, and within what a narrower entry (a folder's
// direct contents, one file) allows; where it sends an operation lies there too. The allowed
// folders are in a temporary folder made once; nothing is written after that.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "webshell/fs_scope.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// "/" the only separator; "." dropped, ".." taking one name back and none above the root.
Names posix_names(std::string_view text) {
  Names names;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    std::string name(text.substr(i, j - i));
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(std::move(name));
    }
    i = j + 1;
  }
  return names;
}

std::string joined(const Names& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "/" + names[i];
  return text.empty() ? "/" : text;
}

// The names as the disk resolves them: the longest leading part that exists, links followed,
// then the rest as it stands. A leading part that cannot be looked at ends the existing part.
Names resolved_names(const Names& names) {
  std::size_t existing = 0;
  struct stat info {};
  while (existing < names.size() && ::stat(joined(names, existing + 1).c_str(), &info) == 0) ++existing;
  char buffer[PATH_MAX];
  if (::realpath(joined(names, existing).c_str(), buffer) == nullptr) return names;
  Names result = posix_names(buffer);
  result.insert(result.end(), names.begin() + static_cast<std::ptrdiff_t>(existing), names.end());
  return result;
}

bool below(const Names& path, const Names& folder) {
  if (path.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (path[i] != folder[i]) return false;
  return true;
}

struct Fixture {
  fs::path root;
  Names allowed, denied, flat, file;  // resolved
  webshell::FsScope scope;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "ql-fs-scope-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    root = fs::canonical(pattern);
    fs::create_directories(root / "allowed" / "sub");
    fs::create_directories(root / "allowed" / "private");
    fs::create_directories(root / "flat" / "inner");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "one.txt") << "1";
    std::ofstream(root / "outside" / "two.txt") << "2";
    // Links out of the allowed folder, into it from outside, and to the denied folder.
    fs::create_directory_symlink(root / "outside", root / "allowed" / "out");
    fs::create_directory_symlink(root / "allowed" / "sub", root / "door");
    fs::create_directory_symlink(root / "allowed" / "private", root / "secret_door");
    fs::create_directory_symlink(root / "allowed" / "private", root / "allowed" / "sub" / "back");
    require(bool(scope.allow_directory_recursive(root / "allowed")));
    require(bool(scope.deny(root / "allowed" / "private", true)));
    require(bool(scope.allow_directory(root / "flat")));
    require(bool(scope.allow_file(root / "outside" / "one.txt")));
    require(bool(scope.allow_directory_recursive("D:\\Restore")));
    allowed = posix_names((root / "allowed").string());
    denied = posix_names((root / "allowed" / "private").string());
    flat = posix_names((root / "flat").string());
    file = posix_names((root / "outside" / "one.txt").string());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Where the scope may let a path through, on this check's own reading.
  bool permitted(const Names& names) const {
    if (below(names, denied)) return false;
    if (below(names, allowed)) return true;
    if (below(names, flat) && names.size() <= flat.size() + 1) return true;
    return names == file;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A text that only a Windows path can be: it begins with a drive or with "\" and a separator.
bool windows_text(std::string_view t) {
  const bool drive = t.size() >= 2 && ((t[0] | 0x20) >= 'a' && (t[0] | 0x20) <= 'z') && t[1] == ':';
  return drive || (t.size() >= 2 && t[0] == '\\' && (t[1] == '\\' || t[1] == '/'));
}

// Below D:\Restore, the one Windows folder allowed: "\" and "/" separators, a run of them as one,
// a verbatim prefix dropped, the drive letter in either case, "." and ".." resolved, none above
// the drive.
bool below_windows_restore(std::string given) {
  std::string text;
  for (char c : given) {
    if (c == '/') c = '\\';
    if (c != '\\' || text.empty() || text.back() != '\\') text += c;
  }
  if (text.starts_with("\\?\\") || text.starts_with("\\.\\")) text.erase(0, 3);
  if (text.size() < 2 || (text[0] != 'D' && text[0] != 'd') || text[1] != ':') return false;
  for (char& c : text)
    if (c == '\\') c = '/';
  const Names names = posix_names(text.substr(2));
  return !names.empty() && names[0] == "Restore";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  if (size == 0) return 0;
  // The first byte puts the rest after one of the folders, so most inputs land near the rules.
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text;
  switch (data[0] % 4) {
    case 0: text = rest; break;
    case 1: text = f.root.string() + "/" + rest; break;
    case 2: text = f.root.string() + "/allowed/" + rest; break;
    default: text = "D:\\Restore\\" + rest; break;
  }
  const bool accepted = f.scope.is_allowed(text);
  const auto place = f.scope.reach(text);
  if (place) require(accepted);
  // A NUL would cut a name short where the system reads it.
  if (text.find('\0') != std::string::npos) require(!accepted);

  if (windows_text(text)) {
    // Names nothing on this machine: compared as text only, and no operation goes anywhere.
    if (accepted) require(below_windows_restore(text));
    require(!place);
    return 0;
  }
  if (accepted) {
    std::string absolute = text;
    if (text.empty() || text[0] != '/') absolute = fs::current_path().string() + "/" + text;
    const Names lexical = posix_names(absolute);
    require(!below(lexical, f.denied));
    require(f.permitted(resolved_names(lexical)));
  }
  if (place) {
    require(place->root.is_absolute());
    for (const std::string& name : place->below) {
      require(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
    }
    Names target = posix_names(place->root.string());
    target.insert(target.end(), place->below.begin(), place->below.end());
    require(f.permitted(target));
  }
  return 0;
}
