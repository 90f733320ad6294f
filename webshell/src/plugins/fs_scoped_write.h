// Writing one file of the file-system scope, whole or in pieces as its bytes arrive: they go to a
// new file beside the target, which takes the target's place whole only on `commit`, replacing
// what is there or only where nothing is. Neither the target's path nor any link in or at it is
// looked up again once the write is open.
#pragma once

#include <cstddef>
#include <string>

#include "plugins/fs_ops.h"
#include "webshell/app.h"
#include "webshell/result.h"

namespace webshell {

class FsScope;

namespace detail {

class ScopedWrite {
 public:
  ScopedWrite(ScopedWrite&&) noexcept = default;
  ScopedWrite& operator=(ScopedWrite&&) noexcept = default;
  // Dropping a write that was not committed aborts it.
  ~ScopedWrite() = default;

  // Adds the bytes at the end of the new file. After a failure, abort or drop the write. Once
  // committed or aborted, a write takes nothing more: `append` and `commit` then fail.
  Status append(const void* data, std::size_t size);
  // The new file takes the target's place: under `replace` a file or a link there is replaced
  // (never followed); under `only_if_free` anything there fails the commit with "path already
  // exists: <path>: ...". On failure the new file is gone (staged bytes stay held) and the target
  // is as it was.
  Status commit(Placement placement = Placement::replace);
  // Removes the new file; the target stays as it was.
  void abort();

 private:
  friend Result<ScopedWrite> open_scoped_write(const FsScope& scope, const std::string& path,
                                               StagingRecord* record);
  friend Result<ScopedWrite> open_scoped_write(const FsScope& scope, const std::string& path,
                                               StagedFile& staged);
  ScopedWrite(std::string path, FileWrite file) : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;  // as the caller gave it, for the texts
  FileWrite file_;
};

// Checks `path` against the scope and opens its write, a named staging file entered in `record`.
// The failures read as the plug-in's: "forbidden path: <path>", "path not found: <path>: ...",
// "failed to write <path>: ...", "failed to open <path>: ...", and for a name the disk cannot
// hold, what it refuses (fs_names.h).
Result<ScopedWrite> open_scoped_write(const FsScope& scope, const std::string& path,
                                      StagingRecord* record = nullptr);
// The same, with the bytes taken ahead in `staged` as the new file's content.
Result<ScopedWrite> open_scoped_write(const FsScope& scope, const std::string& path,
                                      StagedFile& staged);

// A file in `folder` to take a body as it arrives for a write below that folder (see
// StagedFile), a named one entered in `record`; none when the scope refuses the folder or its
// disk takes no file, and the caller then keeps the bytes in memory.
StagedBytes stage_in(const FsScope& scope, const std::string& folder, StagingForm form = StagingForm::any,
                     StagingRecord* record = nullptr);

}  // namespace detail
}  // namespace webshell
