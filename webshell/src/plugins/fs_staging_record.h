// The named files the fs plug-in stages beside their targets, and the record it keeps of them.
//
// A staging file has a hidden name of the plug-in's own form, ".<name>.<16 hex>.part". The form
// alone says nothing of who made a file: a user may keep such a name, a backup may hold one, and
// another copy of the program may be writing one right now. So each named staging file is entered
// in a record outside the user's folders (the program's data folder) with what tells that very
// file apart: its folder, its name, its identity on its disk (device and inode, or volume serial
// and file id) and its size. A later program removes a leftover only when the record names it,
// its program has ended, and the file on the disk is still that file; any other file, whatever
// its name, stays. The entry goes when its file is placed or removed.
//
// Each entry is a small file of its own in the record's folder, held open and locked by the
// program that wrote it for as long as its staging file lives, so that the entries of a running
// program are never taken for leftovers: its lock goes with it however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/fs_os_result.h"

namespace webshell::detail {

// ".<name>.<16 random hex digits>.part", the name cut (at a character, never inside one) so that
// the whole stays within the 255 units a name may have: bytes on POSIX, UTF-16 units on Windows.
std::string staging_name(std::string_view name);
// Whether a name is of that form.
bool is_staging_name(std::string_view name);

// What tells one file apart from every other on its machine while it exists: the device and
// inode on POSIX, the volume serial and file id on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An entry's file in the record's folder, open and locked (each system's own).
struct RecordFile;
struct RecordFileCloser {
  void operator()(RecordFile* file) const;
};
using RecordHandle = std::unique_ptr<RecordFile, RecordFileCloser>;

class StagingRecord {
 public:
  using Log = std::function<void(const std::string& line)>;

  // The record in `folder`, made when the first entry is; `log` takes a line for each leftover
  // removed (by default the program's standard error).
  explicit StagingRecord(std::filesystem::path folder, Log log = {});

  // One staging file's entry: made before its file, told the file's identity once it exists and
  // its size as it grows, and gone with it (dropping the entry removes it from the record).
  class Entry {
   public:
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept;
    ~Entry();

    void identify(FileIdentity identity);
    // Bytes are about to take the file from `size` to `grown`: the entry keeps a range of sizes
    // that the file has on the disk however a write ends, and is rewritten only when the file
    // leaves it (every few MiB).
    void grow(std::uint64_t size, std::uint64_t grown);

   private:
    friend class StagingRecord;
    Entry(RecordHandle file, std::filesystem::path path, std::string folder, std::string name);
    void write();
    void drop();

    RecordHandle file_;
    std::filesystem::path path_;
    std::string folder_;  // UTF-8
    std::string name_;
    std::optional<FileIdentity> identity_;
    std::uint64_t size_ = 0;  // the smallest size the file may have
    std::uint64_t upto_ = 0;  // the largest
  };

  // An entry for a staging file about to be made as `name` in `folder`; none when the record
  // cannot be written, and the file is then made unrecorded (never taken for a leftover).
  std::optional<Entry> add(const std::filesystem::path& folder, const std::string& name);

  // Removes the leftovers of the record's entries whose program has ended, each one only when it
  // is still the file entered, and forgets those entries; an entry that cannot be settled now (a
  // folder that cannot be read) is kept for a later sweep. Gives the paths removed.
  std::vector<std::string> sweep();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  Log log_;
  std::mutex sweeping_;
};

// ---- each system's own steps (fs_ops_posix.cpp, fs_ops_win.cpp) ------------------------------

// A new entry's file, made only where no file has its name, and locked.
OsResult<RecordHandle> create_record_file(const std::filesystem::path& path);
// An existing entry's file, locked; fails with `std::errc::device_or_resource_busy` while the
// program that wrote it holds it.
OsResult<RecordHandle> claim_record_file(const std::filesystem::path& path);
std::error_code rewrite_record_file(RecordFile& file, std::string_view text);
OsResult<std::string> read_record_file(RecordFile& file);
// Removes the entry's file, then lets it go.
void remove_record_file(RecordHandle file, const std::filesystem::path& path);

enum class Leftover { removed, gone, another_file };
// Removes `name` in `folder` (an absolute path walked from its root without following a link)
// when it is a file of `identity` whose size lies within [size, upto].
OsResult<Leftover> remove_leftover(const std::filesystem::path& folder, const std::string& name,
                                   FileIdentity identity, std::uint64_t size, std::uint64_t upto);

}  // namespace webshell::detail
