// The file operations of the fs plug-in, on places the scope has vouched for. Each walks to its
// target from the file-system root, one name at a time, through the allowed folder as it was
// resolved when it was allowed, and follows no link anywhere:
// - a link where a folder must be passed, or at the end where what it points to would be read,
//   listed, copied, described (stat) or cut (truncate), is refused with `link_refused()`, which
//   the pages read as "forbidden path: " and the path;
// - a link as the last name is acted on itself: lstat describes it, read_dir lists it as a link,
//   remove and rename take the link away, a write or copy replaces it with the new file.
// So no link, planted before a call or swapped in while it runs, can carry one outside the
// allowed folder. The pages never rely on links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "webshell/fs_scope.h"

namespace webshell::detail {

// The error of a link met where it would have to be followed.
std::error_code link_refused();

// An operation's error, with the step that failed when it is not the operation's own name
// ("open" when the file could not be opened for a read or a write), and for an operation on two
// places whether it concerns the second.
struct OsFailure {
  std::error_code code;
  std::string_view step;
  bool second_place = false;
};

template <class T>
class OsResult {
 public:
  OsResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  OsResult(OsFailure failure) : state_(std::in_place_index<1>, failure) {}
  OsResult(std::error_code code) : state_(std::in_place_index<1>, OsFailure{code, {}}) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const OsFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, OsFailure> state_;
};

// Success with no value, or an error.
using OsStatus = OsResult<std::monostate>;

struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;  // of a regular file; 0 otherwise
  std::optional<std::int64_t> mtime_ms;
  bool readonly = false;
};

struct DirEntry {
  std::string name;
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
};

// What is at the place itself; a link is described, not followed.
OsResult<FileInfo> link_info(const ScopedPath& place);
// What is at the place; a link there is refused.
OsResult<FileInfo> file_info(const ScopedPath& place);
// The folder's entries in the order the system gives them; links are listed as links.
OsResult<std::vector<DirEntry>> list_folder(const ScopedPath& place);
OsResult<std::string> read_whole_file(const ScopedPath& place);
// Without `recursive` the folder's parent must be there and the folder must not. With it, the
// missing folders from the allowed one down are made; the allowed folder's own missing parents
// are outside the scope and never made.
OsStatus make_folder(const ScopedPath& place, bool recursive);
// Without `recursive` a file, link or empty folder; with it, a folder with everything in it.
OsStatus remove_entry(const ScopedPath& place, bool recursive);
OsStatus rename_entry(const ScopedPath& from, const ScopedPath& to);
// Copies a regular file with its permissions; the copy takes the target's place whole.
OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to);
OsStatus truncate_file(const ScopedPath& place, std::uint64_t length);

// Bytes taken ahead of the write that will place them (a body streamed while it downloads), in a
// file with no name in a folder the scope allows. The write links that file in beside its target,
// so the bytes reach the disk once, while they arrive; never named, it leaves nothing behind when
// it is let go, nor when the program ends midway. A failed append is kept and reported by the
// write that takes the file; later appends are left out.
class StagedFile {
 public:
  // Fails with `std::errc::not_supported` where the system or the folder's disk cannot hold a
  // file without a name.
  static OsResult<StagedFile> open(const ScopedPath& folder);

  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  void append(const void* data, std::size_t size);
  // The bytes taken so far.
  std::uint64_t size() const;

 private:
  struct Native;
  friend class FileWrite;
  explicit StagedFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// A new file written beside its target under a name nobody can foresee, created only if nothing
// has that name, which then takes the target's place whole in one rename inside the same folder.
// Until `commit` the target stays as it was; dropping an uncommitted write removes the new file.
class FileWrite {
 public:
  // Fails with `std::errc::is_a_directory` when a folder is at the target.
  static OsResult<FileWrite> open(const ScopedPath& target);
  // The new file is `staged`, linked in beside the target, or a copy of it when the target lies
  // on another disk; a failed append of `staged` fails here with the step "write".
  static OsResult<FileWrite> open(const ScopedPath& target, StagedFile& staged);

  FileWrite(FileWrite&&) noexcept;
  FileWrite& operator=(FileWrite&&) noexcept;
  ~FileWrite();

  std::error_code append(const void* data, std::size_t size);
  std::error_code commit();
  void abort();

  struct Native;  // each system's own

 private:
  friend OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to);
  explicit FileWrite(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace webshell::detail
