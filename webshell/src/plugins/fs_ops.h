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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/fs_os_result.h"
#include "plugins/fs_staging_record.h"
#include "webshell/fs_scope.h"

namespace webshell::detail {

struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;  // of a regular file; 0 otherwise
  std::optional<std::int64_t> mtime_ms;
  bool readonly = false;
  FileIdentity identity;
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
OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to, StagingRecord* record = nullptr);
OsStatus truncate_file(const ScopedPath& place, std::uint64_t length);

// How a new file takes its target's place.
enum class Placement {
  // Whatever is at the target (a file, a link) is replaced, in one step; a folder there fails the
  // write with `std::errc::is_a_directory`.
  replace,
  // Only if nothing is at the target at that instant, a folder being something; else the write
  // fails with `std::errc::file_exists` and what is there stays as it was. A test beforehand
  // cannot promise that: the user may save a file there in between.
  only_if_free,
};

// Where bytes wait for their write: a file without a name where the folder's disk allows one, so
// that nothing is left behind when the program ends midway; else (and when `named` is asked for)
// a hidden file beside them with a name of the plug-in's own form (`staging_name`; the name that
// of the target, or "upload" for bytes that have no target yet), made only if nothing has that
// name, removed when the bytes are let go, and entered in the staging record while it has its
// name, so that a later program can tell it from every other file if this one ends midway.
enum class StagingForm { any, named };

// Bytes taken ahead of the write that will place them (a body streamed while it downloads), in a
// folder the scope allows. The write places that very file beside its target, so the bytes reach
// the disk once, while they arrive, and the memory they take does not grow with them. A failed
// append is kept and reported by the write that takes the file; later appends are left out. A
// write that fails leaves the bytes here for another write.
class StagedFile {
 public:
  struct Native;  // each system's own: the open file, and its name where it has one
  struct NativeCloser {
    void operator()(Native* native) const;  // closes the file and takes a name of ours away
  };
  using NativeHandle = std::unique_ptr<Native, NativeCloser>;
  // A staging file as a system's step made it, with its entry in the record when it is named.
  struct Made {
    NativeHandle native;
    std::optional<StagingRecord::Entry> entry;
  };

  // Fails with the system's error when the folder takes no file; with `std::errc::not_supported`
  // when it takes none of the form asked for. A named file is entered in `record`, when given.
  static OsResult<StagedFile> open(const ScopedPath& folder, StagingForm form = StagingForm::any,
                                   StagingRecord* record = nullptr);

  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  void append(const void* data, std::size_t size);
  // The bytes taken so far.
  std::uint64_t size() const { return size_; }
  // The error of the append that failed; none while every byte was taken.
  std::error_code failure() const { return failed_; }
  // Whether the bytes are here for a write: all of them taken, and no write has placed them.
  bool held() const;
  // Whether the bytes wait under a name (see StagingForm).
  bool named() const;

 private:
  friend class FileWrite;
  friend OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to, StagingRecord* record);
  StagedFile(Made made, StagingRecord* record);
  // Lets the bytes go: the file first, then its entry.
  void release();

  // Declared before the file, so that the file goes first on every path out.
  std::optional<StagingRecord::Entry> entry_;
  NativeHandle native_;
  StagingRecord* record_ = nullptr;  // where copies of these bytes are entered
  std::uint64_t size_ = 0;
  std::error_code failed_;
  bool placed_ = false;
};

// A new file staged beside its target (see StagedFile), which takes the target's place whole in
// one step on `commit`. Until then the target stays as it was; dropping an uncommitted write
// removes the new file.
class FileWrite {
 public:
  static OsResult<FileWrite> open(const ScopedPath& target, StagingRecord* record = nullptr);
  // The new file is `staged` itself, placed where it lies when the target is on the same disk, or
  // a copy of it when not; a failed append of `staged` fails here with the step "write". The
  // write borrows `staged`, which must outlive it; a commit that fails leaves it held.
  static OsResult<FileWrite> open(const ScopedPath& target, StagedFile& staged);

  FileWrite(FileWrite&&) noexcept = default;
  FileWrite& operator=(FileWrite&&) noexcept;
  ~FileWrite();

  // Adds bytes to a write of its own file (not to one of staged bytes).
  std::error_code append(const void* data, std::size_t size);
  // On failure the new file is gone (staged bytes stay held) and the target is as it was.
  std::error_code commit(Placement placement = Placement::replace);
  void abort();

  struct Spot;  // each system's own: the target's folder, held, and its name there
  struct SpotCloser {
    void operator()(Spot* spot) const;
  };

 private:
  friend OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to, StagingRecord* record);
  using SpotHandle = std::unique_ptr<Spot, SpotCloser>;
  FileWrite(SpotHandle spot, std::unique_ptr<StagedFile> own, StagedFile* staged);
  // A copy of the staged bytes beside the target, placed (the bytes lie on another disk).
  std::error_code place_copy(Placement placement);

  SpotHandle spot_;
  std::unique_ptr<StagedFile> own_;  // the new file of a write of its own bytes
  StagedFile* staged_ = nullptr;     // the new file: `own_`, or bytes taken ahead
  bool settled_ = false;
};

// ---- each system's own steps of a write, which the rule above (fs_writes.cpp) takes ----------

// The place's path on the disk, as the staging record names it.
std::filesystem::path path_of_place(const ScopedPath& place);

namespace native {

// The target's folder, opened and held, and its name there.
OsResult<std::unique_ptr<FileWrite::Spot, FileWrite::SpotCloser>> write_spot(const ScopedPath& target);
// Whether a folder is at the spot's name now.
bool folder_at(const FileWrite::Spot& spot);
// A file to stage bytes in beside the spot's target, or in the folder `folder`, named from
// `label` where it must be named.
OsResult<StagedFile::Made> stage_beside(const FileWrite::Spot& spot, StagingForm form, StagingRecord* record);
OsResult<StagedFile::Made> stage_in(const ScopedPath& folder, const std::string& label, StagingForm form,
                                    StagingRecord* record);
std::error_code write(StagedFile::Native& staged, const void* data, std::size_t size);
// Whether the staged file is there for a write (open, or under its name) and has a name.
bool holds(const StagedFile::Native& staged);
bool has_name(const StagedFile::Native& staged);
// The staged bytes take the spot's place. `elsewhere`: they cannot be placed from where they lie
// (another disk; for a file without a name, a system without /proc), and a copy must be.
struct Placed {
  std::error_code error;
  bool elsewhere = false;
};
Placed place(StagedFile::Native& staged, FileWrite::Spot& spot, Placement placement, StagingRecord* record);
// The staged bytes from the first one, a piece at a time, to `take`, which may stop them with an
// error.
std::error_code read_pieces(StagedFile::Native& staged,
                            const std::function<std::error_code(const char*, std::size_t)>& take);

}  // namespace native

}  // namespace webshell::detail
