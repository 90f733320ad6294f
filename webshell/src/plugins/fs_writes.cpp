// How the fs plug-in writes a file, on every system: bytes are staged beside the target (or taken
// ahead where they arrived), and take the target's place whole in one step. Each system's file
// (fs_ops_posix.cpp, fs_ops_win.cpp) gives the steps: open a write spot, stage, write, place,
// read the staged bytes again.
#include <utility>

#include "core/path_text.h"
#include "plugins/fs_ops.h"

namespace webshell::detail {

std::filesystem::path path_of_place(const ScopedPath& place) {
  std::filesystem::path path = place.root;
  for (const std::string& name : place.below) path /= path_of(name);
  return path;
}

OsResult<FileInfo> file_info(const ScopedPath& place) {
  auto info = link_info(place);
  if (info && info.value().is_symlink) return link_refused();
  return info;
}

// ---- StagedFile ------------------------------------------------------------------------------

StagedFile::StagedFile(Made made, StagingRecord* record)
    : entry_(std::move(made.entry)), native_(std::move(made.native)), record_(record) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
    native_ = std::move(other.native_);
    record_ = other.record_;
    size_ = other.size_;
    failed_ = other.failed_;
    placed_ = other.placed_;
  }
  return *this;
}

StagedFile::~StagedFile() { release(); }

void StagedFile::release() {
  native_.reset();
  entry_.reset();
}

OsResult<StagedFile> StagedFile::open(const ScopedPath& folder, StagingForm form, StagingRecord* record) {
  auto made = native::stage_in(folder, "upload", form, record);
  if (!made) return made.failure();
  return StagedFile(std::move(made.value()), record);
}

void StagedFile::append(const void* data, std::size_t size) {
  if (failed_ || !native_ || !native::holds(*native_) || size == 0) return;
  // The entry first: however the write ends, the file's size on the disk is within its range.
  if (entry_) entry_->grow(size_, size_ + size);
  failed_ = native::write(*native_, data, size);
  if (!failed_) size_ += size;
}

bool StagedFile::held() const { return !failed_ && !placed_ && native_ && native::holds(*native_); }
bool StagedFile::named() const { return native_ && native::has_name(*native_); }

// ---- FileWrite -------------------------------------------------------------------------------

FileWrite::FileWrite(SpotHandle spot, std::unique_ptr<StagedFile> own, StagedFile* staged)
    : spot_(std::move(spot)), own_(std::move(own)), staged_(staged) {}

FileWrite& FileWrite::operator=(FileWrite&& other) noexcept {
  if (this != &other) {
    abort();
    spot_ = std::move(other.spot_);
    own_ = std::move(other.own_);
    staged_ = std::exchange(other.staged_, nullptr);
    settled_ = std::exchange(other.settled_, true);
  }
  return *this;
}

FileWrite::~FileWrite() { abort(); }

OsResult<FileWrite> FileWrite::open(const ScopedPath& target, StagingRecord* record) {
  auto spot = native::write_spot(target);
  if (!spot) return spot.failure();
  auto made = native::stage_beside(*spot.value(), StagingForm::any, record);
  if (!made) return made.failure();
  auto own = std::unique_ptr<StagedFile>(new StagedFile(std::move(made.value()), record));
  StagedFile* staged = own.get();
  return FileWrite(std::move(spot.value()), std::move(own), staged);
}

OsResult<FileWrite> FileWrite::open(const ScopedPath& target, StagedFile& staged) {
  if (staged.failed_) return OsFailure{staged.failed_, "write"};
  if (!staged.held()) return OsFailure{std::make_error_code(std::errc::bad_file_descriptor), "write"};
  auto spot = native::write_spot(target);
  if (!spot) return spot.failure();
  return FileWrite(std::move(spot.value()), nullptr, &staged);
}

std::error_code FileWrite::append(const void* data, std::size_t size) {
  if (settled_ || !own_) return std::make_error_code(std::errc::bad_file_descriptor);
  own_->append(data, size);
  return own_->failure();
}

std::error_code FileWrite::place_copy(Placement placement) {
  auto made = native::stage_beside(*spot_, StagingForm::named, staged_->record_);
  if (!made) return made.failure().code;
  StagedFile copy(std::move(made.value()), staged_->record_);
  std::error_code failed = native::read_pieces(*staged_->native_, [&](const char* piece, std::size_t size) {
    copy.append(piece, size);
    return copy.failure();
  });
  if (failed) return failed;
  const native::Placed placed = native::place(*copy.native_, *spot_, placement, staged_->record_);
  return placed.error;
}

std::error_code FileWrite::commit(Placement placement) {
  if (settled_) return std::make_error_code(std::errc::bad_file_descriptor);
  StagedFile& staged = *staged_;
  native::Placed placed{staged.failed_};
  // A rename would take an empty folder's place on some systems; a write never does.
  if (!placed.error && placement == Placement::replace && native::folder_at(*spot_)) {
    placed.error = std::make_error_code(std::errc::is_a_directory);
  }
  if (!placed.error) placed = native::place(*staged.native_, *spot_, placement, staged.record_);
  // The bytes lie on another disk than the target (a folder mounted below the one they were
  // taken in, or no /proc for a file without a name): a copy beside the target is placed.
  if (placed.error && placed.elsewhere) placed.error = place_copy(placement);
  if (placed.error) {
    abort();
    return placed.error;
  }
  staged.release();
  staged.placed_ = true;
  settled_ = true;
  return {};
}

void FileWrite::abort() {
  if (settled_) return;
  settled_ = true;
  // Bytes taken ahead stay held for another write; a write's own go.
  own_.reset();
}

}  // namespace webshell::detail
