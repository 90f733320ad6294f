// The fs plug-in's file operations on POSIX: every step is an *at call on a folder opened by the
// step before, and every name is opened with O_NOFOLLOW, so the path text is never looked up
// again after the scope's check.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "plugins/fs_ops.h"

namespace webshell::detail {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::error_code os_error(int error = errno) {
  return {error ? error : EIO, std::generic_category()};
}

OsStatus status_of(std::error_code code) {
  if (code) return code;
  return std::monostate{};
}

bool is_link(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The error of an open with O_NOFOLLOW: a link there reads as ELOOP, or as ENOTDIR when a folder
// was asked for.
std::error_code open_error(int folder, const std::string& name, int error) {
  if (error == ELOOP || (error == ENOTDIR && is_link(folder, name))) return link_refused();
  return os_error(error);
}

OsResult<Fd> open_at(int folder, const std::string& name, int flags) {
  const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return open_error(folder, name, errno);
  return Fd(fd);
}

// A folder to look names up in; O_PATH needs only the right to pass through it.
OsResult<Fd> open_passage(int folder, const std::string& name) {
  return open_at(folder, name, O_PATH | O_DIRECTORY);
}

// The opened folder that holds the place, and the place's name in it ("." for the file-system
// root itself).
struct Spot {
  Fd folder;
  std::string name;
};

std::vector<std::string> names_of(const ScopedPath& place) {
  std::vector<std::string> names;
  for (const auto& part : place.root.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  names.insert(names.end(), place.below.begin(), place.below.end());
  return names;
}

// Walks the place's names from the file-system root, stopping before the last one.
OsResult<Spot> walk(const ScopedPath& place) {
  const auto names = names_of(place);
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return os_error();
  if (names.empty()) return Spot{std::move(folder), "."};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = open_passage(folder.get(), names[i]);
    if (!next) return next.failure();
    folder = std::move(next.value());
  }
  return Spot{std::move(folder), names.back()};
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.is_file = S_ISREG(st.st_mode);
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_symlink = S_ISLNK(st.st_mode);
  info.size = info.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  info.readonly = (st.st_mode & S_IWUSR) == 0;
  info.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

OsResult<struct stat> lstat_at(const Spot& spot) {
  struct stat st {};
  if (::fstatat(spot.folder.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_error();
  }
  return st;
}

std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// The names in an opened folder, "." and ".." left out. Takes the descriptor.
OsResult<std::vector<DirEntry>> entries_of(Fd folder) {
  DIR* dir = ::fdopendir(folder.get());
  if (!dir) return os_error();
  folder.release();
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name};
    struct stat st {};
    if (item->d_type != DT_UNKNOWN) {
      entry.is_file = item->d_type == DT_REG;
      entry.is_directory = item->d_type == DT_DIR;
      entry.is_symlink = item->d_type == DT_LNK;
    } else if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Some file systems do not say the kind in the listing.
      entry.is_file = S_ISREG(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.is_symlink = S_ISLNK(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  const int error = errno;
  ::closedir(dir);
  if (error) return os_error(error);
  return entries;
}

// Removes everything inside an opened folder, links as links.
std::error_code clear_folder(int folder) {
  auto opened = open_at(folder, ".", O_RDONLY | O_DIRECTORY);
  if (!opened) return opened.failure().code;
  auto entries = entries_of(std::move(opened.value()));
  if (!entries) return entries.failure().code;
  for (const DirEntry& entry : entries.value()) {
    if (entry.is_directory) {
      auto inner = open_passage(folder, entry.name);
      if (!inner) {
        if (inner.failure().code == std::errc::no_such_file_or_directory) continue;
        return inner.failure().code;
      }
      if (auto failed = clear_folder(inner.value().get())) return failed;
    }
    if (::unlinkat(folder, entry.name.c_str(), entry.is_directory ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      return os_error();
    }
  }
  return {};
}

// A file opened to be read, never through or at a link; O_NONBLOCK so that a pipe put in the
// folder cannot hold the call for ever.
struct Reading {
  Fd file;
  struct stat st {};
};

OsResult<Reading> open_to_read(const ScopedPath& place) {
  auto spot = walk(place);
  if (!spot) return spot.failure();
  auto file =
      open_at(spot.value().folder.get(), spot.value().name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!file) return OsFailure{file.failure().code, "open"};
  Reading reading{std::move(file.value())};
  if (::fstat(reading.file.get(), &reading.st) != 0) return os_error();
  if (S_ISDIR(reading.st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return reading;
}

// Hands each piece of the file to `take` up to its end, stopping at the first error.
template <class Take>
std::error_code read_pieces(int file, Take take) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (got == 0) return {};
    if (auto failed = take(buffer, static_cast<std::size_t>(got))) return failed;
  }
}

}  // namespace

struct StagedFile::Native {
  Fd file;                     // open while bytes are appended; a named file closes it when placed
  Fd folder;                   // the folder that holds a named file
  std::string name;            // its name there; empty for a file without a name
};

void StagedFile::NativeCloser::operator()(Native* native) const {
  native->file.reset();
  if (!native->name.empty()) ::unlinkat(native->folder.get(), native->name.c_str(), 0);
  delete native;
}

struct FileWrite::Spot {
  Fd folder;                     // the target's folder
  std::filesystem::path at;      // its path, for the staging record
  std::string name;              // the target's name there
};

void FileWrite::SpotCloser::operator()(Spot* spot) const { delete spot; }

std::error_code link_refused() {
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

OsResult<FileInfo> link_info(const ScopedPath& place) {
  auto spot = walk(place);
  if (!spot) return spot.failure();
  auto st = lstat_at(spot.value());
  if (!st) return st.failure();
  return info_of(st.value());
}

OsResult<std::vector<DirEntry>> list_folder(const ScopedPath& place) {
  auto spot = walk(place);
  if (!spot) return spot.failure();
  auto folder = open_at(spot.value().folder.get(), spot.value().name, O_RDONLY | O_DIRECTORY);
  if (!folder) return folder.failure();
  return entries_of(std::move(folder.value()));
}

OsResult<std::string> read_whole_file(const ScopedPath& place) {
  auto opened = open_to_read(place);
  if (!opened) return opened.failure();
  std::string bytes;
  if (S_ISREG(opened.value().st.st_mode))
    bytes.reserve(static_cast<std::size_t>(opened.value().st.st_size));
  auto failed = read_pieces(opened.value().file.get(), [&](const char* piece, std::size_t size) {
    bytes.append(piece, size);
    return std::error_code();
  });
  if (failed) return failed;
  return bytes;
}

OsStatus make_folder(const ScopedPath& place, bool recursive) {
  if (!recursive) {
    auto spot = walk(place);
    if (!spot) return spot.failure();
    if (::mkdirat(spot.value().folder.get(), spot.value().name.c_str(), 0777) != 0)
      return os_error();
    return std::monostate{};
  }
  const auto names = names_of(place);
  // Folders may be made from the allowed one itself down.
  const std::size_t to_root = names.size() - place.below.size();
  const std::size_t first_made = to_root > 0 ? to_root - 1 : 0;
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return os_error();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    if (i >= first_made && ::mkdirat(folder.get(), names[i].c_str(), 0777) != 0 &&
        errno != EEXIST) {
      return os_error();
    }
    auto next = open_passage(folder.get(), names[i]);
    if (!next) {
      // Something other than a folder holds the name.
      if (last && next.failure().code == std::errc::not_a_directory) {
        return std::make_error_code(std::errc::file_exists);
      }
      return next.failure();
    }
    folder = std::move(next.value());
  }
  return std::monostate{};
}

OsStatus remove_entry(const ScopedPath& place, bool recursive) {
  auto spot = walk(place);
  if (!spot) return spot.failure();
  const int folder = spot.value().folder.get();
  const std::string& name = spot.value().name;
  auto st = lstat_at(spot.value());
  if (!st) return st.failure();
  const bool is_folder = S_ISDIR(st.value().st_mode);
  if (is_folder && recursive) {
    auto inner = open_at(folder, name, O_PATH | O_DIRECTORY);
    if (!inner) return inner.failure();
    if (auto failed = clear_folder(inner.value().get())) return failed;
  }
  if (::unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0) return os_error();
  return std::monostate{};
}

OsStatus rename_entry(const ScopedPath& from, const ScopedPath& to) {
  auto source = walk(from);
  if (!source) return source.failure();
  auto target = walk(to);
  if (!target) return OsFailure{target.failure().code, target.failure().step, true};
  if (::renameat(source.value().folder.get(), source.value().name.c_str(),
                 target.value().folder.get(), target.value().name.c_str()) != 0) {
    return os_error();
  }
  return std::monostate{};
}

OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to, StagingRecord* record) {
  auto opened = open_to_read(from);
  if (!opened) return opened.failure();
  if (!S_ISREG(opened.value().st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  auto copy = FileWrite::open(to, record);
  if (!copy) return OsFailure{copy.failure().code, {}, true};
  auto failed = read_pieces(opened.value().file.get(), [&](const char* piece, std::size_t size) {
    return copy.value().append(piece, size);
  });
  if (failed) return failed;
  if (::fchmod(copy.value().staged_->native_->file.get(), opened.value().st.st_mode & 0777) != 0) {
    return os_error();
  }
  return status_of(copy.value().commit());
}

OsStatus truncate_file(const ScopedPath& place, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::make_error_code(std::errc::file_too_large);
  }
  auto spot = walk(place);
  if (!spot) return spot.failure();
  auto st = lstat_at(spot.value());
  if (!st) return st.failure();
  if (S_ISLNK(st.value().st_mode)) return link_refused();
  if (!S_ISREG(st.value().st_mode)) return std::make_error_code(std::errc::invalid_argument);
  auto file =
      open_at(spot.value().folder.get(), spot.value().name, O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (!file) return file.failure();
  struct stat opened {};
  if (::fstat(file.value().get(), &opened) != 0) return os_error();
  if (!S_ISREG(opened.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::ftruncate(file.value().get(), static_cast<off_t>(length)) != 0) return os_error();
  return std::monostate{};
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An open file's identity, which never changes while it lives: taken as the system already knows
// it, without a round trip to a FUSE disk's program.
std::optional<FileIdentity> identity_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 && (sx.stx_mask & STATX_INO)) {
    return FileIdentity{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) return identity_of(st);
  return std::nullopt;
}

// A file to stage bytes in, in the opened `folder` (which stays the caller's, and lies at `at`);
// `label` names a named one, which is entered in `record` before it is made.
OsResult<StagedFile::Made> stage_at(int folder, const std::filesystem::path& at, const std::string& label,
                                    StagingForm form, StagingRecord* record) {
  StagedFile::NativeHandle native(new StagedFile::Native);
  if (form == StagingForm::any) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      native->file = Fd(fd);
      return StagedFile::Made{std::move(native), std::nullopt};
    }
    // Disks that cannot hold a file without a name (FAT, many FUSE and network mounts) say so in
    // more than one way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return OsFailure{os_error(), "open"};
  }
  const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return os_error();
  native->folder = Fd(held);
  // A name already taken, by chance or planted, is never opened: another is drawn.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = staging_name(label);
    std::optional<StagingRecord::Entry> entry = record ? record->add(at, name) : std::nullopt;
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      native->file = Fd(fd);
      native->name = std::move(name);
      if (entry) {
        if (const auto identity = identity_of(fd)) entry->identify(*identity);
      }
      return StagedFile::Made{std::move(native), std::move(entry)};
    }
    if (errno != EEXIST) return OsFailure{os_error(), "open"};
  }
  return OsFailure{std::make_error_code(std::errc::file_exists), "open"};
}

// Links a file without a name in as `to`, only if that name is free. Through the descriptor's
// entry in /proc: that needs no privilege, where a link made from the descriptor itself
// (AT_EMPTY_PATH) does.
int link_unnamed(int file, int folder, const std::string& to) {
  const std::string entry = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, entry.c_str(), folder, to.c_str(), AT_SYMLINK_FOLLOW);
}

// Moves a named file into the target's place in one step, the two folders on one disk. Under
// `only_if_free`, where the disk cannot rename without replacing (FUSE mounts, some network
// disks), the target's name is made as a second link, which fails when taken; `linked` then says
// that the first name is still there.
struct Moved {
  std::error_code error;
  bool linked = false;
};

Moved move_into(int from_folder, const std::string& from, int to_folder, const std::string& to,
                Placement placement) {
  if (placement == Placement::replace) {
    if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) return {os_error()};
    return {};
  }
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return {os_error()};
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) == 0) return {{}, true};
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return {os_error()};
  // A disk with neither: tested at the last moment before the rename, the most it allows.
  struct stat st {};
  if (::fstatat(to_folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return {std::make_error_code(std::errc::file_exists)};
  }
  if (errno != ENOENT) return {os_error()};
  if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) return {os_error()};
  return {};
}

bool unnamed_lies_elsewhere(int error) { return error == EXDEV || error == ENOENT || error == EPERM; }

// Places a file without a name: linked in where the place must be free, else linked in under a
// staging name beside the target (entered in the record while it has it) and renamed over it.
native::Placed place_unnamed(StagedFile::Native& staged, FileWrite::Spot& spot, Placement placement,
                             StagingRecord* record) {
  const int folder = spot.folder.get();
  if (placement == Placement::only_if_free) {
    if (link_unnamed(staged.file.get(), folder, spot.name) != 0) {
      return {os_error(), unnamed_lies_elsewhere(errno)};
    }
    // The file's last error comes with its close; the new name goes with it.
    if (::close(staged.file.release()) != 0) {
      const std::error_code failed = os_error();
      ::unlinkat(folder, spot.name.c_str(), 0);
      return {failed};
    }
    return {};
  }
  struct stat st {};
  if (::fstat(staged.file.get(), &st) != 0) return {os_error()};
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = staging_name(spot.name);
    std::optional<StagingRecord::Entry> entry = record ? record->add(spot.at, temporary) : std::nullopt;
    if (entry) {
      entry->identify(identity_of(st));
      entry->grow(0, static_cast<std::uint64_t>(st.st_size));
    }
    if (link_unnamed(staged.file.get(), folder, temporary) != 0) {
      if (errno == EEXIST && attempt < 15) continue;
      return {os_error(), unnamed_lies_elsewhere(errno)};
    }
    std::error_code failed;
    if (::close(staged.file.release()) != 0) failed = os_error();
    if (!failed && ::renameat(folder, temporary.c_str(), folder, spot.name.c_str()) != 0) failed = os_error();
    if (failed) ::unlinkat(folder, temporary.c_str(), 0);
    return {failed};
  }
}

}  // namespace

namespace native {

OsResult<std::unique_ptr<FileWrite::Spot, FileWrite::SpotCloser>> write_spot(const ScopedPath& target) {
  auto spot = walk(target);
  if (!spot) return spot.failure();
  std::unique_ptr<FileWrite::Spot, FileWrite::SpotCloser> native(new FileWrite::Spot);
  native->folder = std::move(spot.value().folder);
  native->name = std::move(spot.value().name);
  // The file-system root itself.
  if (native->name == ".") return std::make_error_code(std::errc::is_a_directory);
  native->at = path_of_place(target).parent_path();
  return native;
}

bool folder_at(const FileWrite::Spot& spot) {
  struct stat st {};
  return ::fstatat(spot.folder.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

OsResult<StagedFile::Made> stage_beside(const FileWrite::Spot& spot, StagingForm form, StagingRecord* record) {
  return stage_at(spot.folder.get(), spot.at, spot.name, form, record);
}

OsResult<StagedFile::Made> stage_in(const ScopedPath& folder, const std::string& label, StagingForm form,
                                    StagingRecord* record) {
  auto spot = walk(folder);
  if (!spot) return spot.failure();
  auto opened = open_passage(spot.value().folder.get(), spot.value().name);
  if (!opened) return opened.failure();
  return stage_at(opened.value().get(), path_of_place(folder), label, form, record);
}

std::error_code write(StagedFile::Native& staged, const void* data, std::size_t size) {
  return write_all(staged.file.get(), static_cast<const char*>(data), size);
}

bool holds(const StagedFile::Native& staged) { return staged.file.get() >= 0 || !staged.name.empty(); }
bool has_name(const StagedFile::Native& staged) { return !staged.name.empty(); }

Placed place(StagedFile::Native& staged, FileWrite::Spot& spot, Placement placement, StagingRecord* record) {
  if (staged.name.empty()) return place_unnamed(staged, spot, placement, record);
  // The file's last error comes with its close, before it takes any place.
  if (staged.file.get() >= 0 && ::close(staged.file.release()) != 0) return {os_error()};
  const Moved moved = move_into(staged.folder.get(), staged.name, spot.folder.get(), spot.name, placement);
  if (!moved.error && !moved.linked) staged.name.clear();
  return {moved.error, moved.error.value() == EXDEV};
}

std::error_code read_pieces(StagedFile::Native& staged,
                            const std::function<std::error_code(const char*, std::size_t)>& take) {
  Fd from;
  if (staged.file.get() >= 0) {
    if (::lseek(staged.file.get(), 0, SEEK_SET) != 0) return os_error();
    from = Fd(::fcntl(staged.file.get(), F_DUPFD_CLOEXEC, 0));
    if (from.get() < 0) return os_error();
  } else {
    auto opened = open_at(staged.folder.get(), staged.name, O_RDONLY);
    if (!opened) return opened.failure().code;
    from = std::move(opened.value());
  }
  return ::webshell::detail::read_pieces(from.get(), take);
}

}  // namespace native

// ---- the staging record's entries --------------------------------------------------------------

struct RecordFile {
  Fd fd;
};

void RecordFileCloser::operator()(RecordFile* file) const { delete file; }

namespace {

OsResult<RecordHandle> locked_record_file(const std::filesystem::path& path, int flags) {
  Fd fd(::open(path.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error();
  // The lock lives as long as the descriptor: with the program that holds it, however it ends.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::device_or_resource_busy);
    return os_error();
  }
  return RecordHandle(new RecordFile{std::move(fd)});
}

}  // namespace

OsResult<RecordHandle> create_record_file(const std::filesystem::path& path) {
  // Made and locked under a name no sweep reads, then linked in: a sweep never meets an entry
  // between its making and its lock.
  const std::filesystem::path making = path.string() + ".new";
  auto made = locked_record_file(making, O_CREAT | O_EXCL);
  if (!made) return made;
  const bool linked = ::link(making.c_str(), path.c_str()) == 0;
  const int error = errno;
  ::unlink(making.c_str());
  if (!linked) return os_error(error);
  return made;
}

OsResult<RecordHandle> claim_record_file(const std::filesystem::path& path) {
  auto claimed = locked_record_file(path, 0);
  if (!claimed) return claimed;
  // Settled and removed by another sweep between the listing and the lock.
  struct stat held {};
  struct stat named {};
  if (::fstat(claimed.value()->fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return claimed;
}

std::error_code rewrite_record_file(RecordFile& file, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::pwrite(file.fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::ftruncate(file.fd.get(), static_cast<off_t>(text.size())) != 0) return os_error();
  return {};
}

OsResult<std::string> read_record_file(RecordFile& file) {
  if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return os_error();
  std::string text;
  auto failed = read_pieces(file.fd.get(), [&](const char* piece, std::size_t size) {
    text.append(piece, size);
    // An entry is a line of a few hundred bytes; anything far larger is none of ours.
    return text.size() > 64 * 1024 ? std::make_error_code(std::errc::file_too_large) : std::error_code();
  });
  if (failed) return failed;
  return text;
}

void remove_record_file(RecordHandle file, const std::filesystem::path& path) {
  // Removed while still locked, so that no sweep takes it up between.
  ::unlink(path.c_str());
  file.reset();
}

OsResult<Leftover> remove_leftover(const std::filesystem::path& folder, const std::string& name,
                                   FileIdentity identity, std::uint64_t size, std::uint64_t upto) {
  auto spot = walk(ScopedPath{folder, {name}});
  if (!spot) return spot.failure();
  auto st = lstat_at(spot.value());
  if (!st) {
    if (st.failure().code == std::errc::no_such_file_or_directory) return Leftover::gone;
    return st.failure();
  }
  const auto length = static_cast<std::uint64_t>(st.value().st_size);
  if (!S_ISREG(st.value().st_mode) || identity_of(st.value()) != identity || length < size || length > upto) {
    return Leftover::another_file;
  }
  if (::unlinkat(spot.value().folder.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return Leftover::gone;
    return os_error();
  }
  return Leftover::removed;
}

}  // namespace webshell::detail
