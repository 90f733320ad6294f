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

// How a new file takes its target's place.
enum class Placement {
  // Whatever is at the target (a file, a link) is replaced, in one step.
  replace,
  // Only if nothing is at the target at that instant; else the write fails with
  // `std::errc::file_exists` and what is there stays as it was. A test beforehand cannot promise
  // that: the user may save a file there in between.
  only_if_free,
};

// Where bytes wait for their write: a file without a name where the folder's disk allows one, so
// that nothing is left behind when the program ends midway; else (and when `named` is asked for)
// a hidden file beside them, made only if nothing has its name, and removed when the bytes are let
// go. The name is of our own form: "." + a name + "." + 16 random hex digits + ".part", the name
// that of the target (cut to fit), or "upload" for bytes that have no target yet; the pages sweep
// away such names that a program which ended midway left behind.
enum class StagingForm { any, named };

// Bytes taken ahead of the write that will place them (a body streamed while it downloads), in a
// folder the scope allows. The write places that very file beside its target, so the bytes reach
// the disk once, while they arrive, and the memory they take does not grow with them. A failed
// append is kept and reported by the write that takes the file; later appends are left out. A
// write that fails leaves the bytes here for another write.
class StagedFile {
 public:
  // Fails with the system's error when the folder takes no file; with `std::errc::not_supported`
  // when it takes none of the form asked for.
  static OsResult<StagedFile> open(const ScopedPath& folder, StagingForm form = StagingForm::any);

  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  void append(const void* data, std::size_t size);
  // The bytes taken so far.
  std::uint64_t size() const;
  // The error of the append that failed; none while every byte was taken.
  std::error_code failure() const;
  // Whether the bytes are here for a write: all of them taken, and no write has placed them.
  bool held() const;
  // Whether the bytes wait under a name (see StagingForm).
  bool named() const;

  struct Native;  // each system's own

 private:
  friend class FileWrite;
  explicit StagedFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// A new file staged beside its target (see StagedFile), which takes the target's place whole in
// one step on `commit`. Until then the target stays as it was; dropping an uncommitted write
// removes the new file.
class FileWrite {
 public:
  // Fails with `std::errc::is_a_directory` when a folder is at the target.
  static OsResult<FileWrite> open(const ScopedPath& target);
  // The new file is `staged` itself, placed where it lies when the target is on the same disk, or
  // a copy of it when not; a failed append of `staged` fails here with the step "write". The
  // write borrows `staged`, which must outlive it; a commit that fails leaves it held.
  static OsResult<FileWrite> open(const ScopedPath& target, StagedFile& staged);

  FileWrite(FileWrite&&) noexcept;
  FileWrite& operator=(FileWrite&&) noexcept;
  ~FileWrite();

  // Adds bytes to a write of its own file (not to one of staged bytes).
  std::error_code append(const void* data, std::size_t size);
  // On failure the new file is gone (staged bytes stay held) and the target is as it was.
  std::error_code commit(Placement placement = Placement::replace);
  void abort();

  struct Native;  // each system's own

 private:
  friend OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to);
  explicit FileWrite(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace webshell::detail
