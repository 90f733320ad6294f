// The fs plug-in's file operations on POSIX: every step is an *at call on a folder opened by the
// step before, and every name is opened with O_NOFOLLOW, so the path text is never looked up
// again after the scope's check.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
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

// A name beside the target that nobody can foresee; short enough for the longest target name.
std::string temporary_name(const std::string& name) {
  static thread_local std::random_device entropy;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t bits = entropy();
    for (int shift = 0; shift < 32; shift += 4) tag += kHex[(bits >> shift) & 15];
  }
  constexpr std::size_t kNameMax = 255;
  const std::size_t room = kNameMax - tag.size() - std::string_view("..part").size() - 1;
  return "." + name.substr(0, room) + "." + tag + ".part";
}

}  // namespace

struct FileWrite::Native {
  Fd folder;
  Fd file;
  std::string name;
  std::string temporary;
  bool settled = false;
};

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

OsResult<FileInfo> file_info(const ScopedPath& place) {
  auto info = link_info(place);
  if (info && info.value().is_symlink) return link_refused();
  return info;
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

OsStatus copy_whole_file(const ScopedPath& from, const ScopedPath& to) {
  auto opened = open_to_read(from);
  if (!opened) return opened.failure();
  if (!S_ISREG(opened.value().st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  auto copy = FileWrite::open(to);
  if (!copy) return OsFailure{copy.failure().code, {}, true};
  auto failed = read_pieces(opened.value().file.get(), [&](const char* piece, std::size_t size) {
    return copy.value().append(piece, size);
  });
  if (failed) return failed;
  if (::fchmod(copy.value().native_->file.get(), opened.value().st.st_mode & 0777) != 0) {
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

FileWrite::FileWrite(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileWrite::FileWrite(FileWrite&&) noexcept = default;
FileWrite& FileWrite::operator=(FileWrite&& other) noexcept {
  if (this != &other) {
    abort();
    native_ = std::move(other.native_);
  }
  return *this;
}
FileWrite::~FileWrite() { abort(); }

namespace {

// The target's folder, opened, and its name there; a folder at the target is refused.
OsResult<std::unique_ptr<FileWrite::Native>> write_spot(const ScopedPath& target) {
  auto spot = walk(target);
  if (!spot) return spot.failure();
  auto native = std::make_unique<FileWrite::Native>();
  native->folder = std::move(spot.value().folder);
  native->name = std::move(spot.value().name);
  struct stat st {};
  if (native->name == "." ||
      (::fstatat(native->folder.get(), native->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
       S_ISDIR(st.st_mode))) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  return native;
}

// Gives the new file a temporary name that nobody holds: `place` makes it under the name it is
// given and fails with EEXIST when the name is taken, by chance or planted; another is drawn then.
template <class Place>
std::error_code name_new_file(FileWrite::Native& native, Place place) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    native.temporary = temporary_name(native.name);
    if (place(native.temporary)) return {};
    if (errno != EEXIST) return os_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

OsResult<FileWrite> FileWrite::open(const ScopedPath& target) {
  auto spot = write_spot(target);
  if (!spot) return spot.failure();
  auto native = std::move(spot.value());
  const auto failed = name_new_file(*native, [&](const std::string& name) {
    const int fd = ::openat(native->folder.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) native->file = Fd(fd);
    return fd >= 0;
  });
  if (failed) return OsFailure{failed, "open"};
  return FileWrite(std::move(native));
}

struct StagedFile::Native {
  Fd file;
  std::uint64_t size = 0;
  std::error_code failed;
};

StagedFile::StagedFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

OsResult<StagedFile> StagedFile::open(const ScopedPath& folder) {
  auto spot = walk(folder);
  if (!spot) return spot.failure();
  const int fd = ::openat(spot.value().folder.get(), spot.value().name.c_str(),
                          O_TMPFILE | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Disks that cannot hold a file without a name say so in more than one way.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return std::make_error_code(std::errc::not_supported);
    }
    return OsFailure{open_error(spot.value().folder.get(), spot.value().name, errno), "open"};
  }
  auto native = std::make_unique<Native>();
  native->file = Fd(fd);
  return StagedFile(std::move(native));
}

void StagedFile::append(const void* data, std::size_t size) {
  Native& n = *native_;
  if (n.failed || n.file.get() < 0 || size == 0) return;
  n.failed = write_all(n.file.get(), static_cast<const char*>(data), size);
  if (!n.failed) n.size += size;
}

std::uint64_t StagedFile::size() const { return native_->size; }

OsResult<FileWrite> FileWrite::open(const ScopedPath& target, StagedFile& staged) {
  StagedFile::Native& held = *staged.native_;
  if (held.failed) return OsFailure{held.failed, "write"};
  if (held.file.get() < 0)
    return OsFailure{std::make_error_code(std::errc::bad_file_descriptor), "write"};
  auto spot = write_spot(target);
  if (!spot) return spot.failure();
  auto native = std::move(spot.value());
  // A file without a name is linked through its descriptor's entry in /proc: that needs no
  // privilege, where a link made from the descriptor itself (AT_EMPTY_PATH) does.
  const std::string entry = "/proc/self/fd/" + std::to_string(held.file.get());
  const auto failed = name_new_file(*native, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, entry.c_str(), native->folder.get(), name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
  });
  if (!failed) {
    native->file = std::move(held.file);
    return FileWrite(std::move(native));
  }
  if (failed.value() != EXDEV && failed.value() != ENOENT && failed.value() != EPERM) {
    return OsFailure{failed, "open"};
  }
  // Another disk (a folder mounted below the one the bytes were taken in), or no /proc: copied.
  auto copy = open(target);
  if (!copy) return copy;
  if (::lseek(held.file.get(), 0, SEEK_SET) != 0) return OsFailure{os_error(), "write"};
  if (auto copied = read_pieces(held.file.get(), [&](const char* piece, std::size_t size) {
        return copy.value().append(piece, size);
      })) {
    return OsFailure{copied, "write"};
  }
  held.file.reset();
  return copy;
}

std::error_code FileWrite::append(const void* data, std::size_t size) {
  return write_all(native_->file.get(), static_cast<const char*>(data), size);
}

std::error_code FileWrite::commit() {
  Native& n = *native_;
  std::error_code failed;
  if (::close(n.file.release()) != 0) failed = os_error();
  if (!failed &&
      ::renameat(n.folder.get(), n.temporary.c_str(), n.folder.get(), n.name.c_str()) != 0) {
    failed = os_error();
  }
  if (failed) {
    abort();
    return failed;
  }
  n.settled = true;
  return {};
}

void FileWrite::abort() {
  if (!native_ || native_->settled) return;
  native_->settled = true;
  native_->file.reset();
  ::unlinkat(native_->folder.get(), native_->temporary.c_str(), 0);
}

}  // namespace webshell::detail
