#include "qt/bytes_uploads.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/outside_json.h"
#include "plugins/fs_ops.h"
#include "plugins/fs_texts.h"

namespace webshell::qt {

namespace {

// The buffer a staged upload's bytes pass through on their way to its file.
constexpr std::size_t kScratch = 256 * 1024;

// A whole number at least zero; none when the field is missing or of another type.
std::optional<std::uint64_t> whole_field(const Json& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end()) return std::nullopt;
  const auto* value = found->get_ptr<const Json::number_unsigned_t*>();
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

const std::string* text_field(const Json& message, const char* name) {
  const auto found = message.find(name);
  return found == message.end() ? nullptr : found->get_ptr<const std::string*>();
}

const Json* object_field(const Json& message, const char* name) {
  const auto found = message.find(name);
  return found != message.end() && found->is_object() ? &*found : nullptr;
}

// A byte count as the texts give it.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Uploads::Step Uploads::on_text(const QByteArray& text) {
  const Result<Json> read =
      detail::read_outside_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!read || !read.value().is_object()) return Refusal{"unreadable message"};
  const Json& message = read.value();
  const std::string* op = text_field(message, "op");
  if (!op) return Refusal{"an operation is required"};
  const std::optional<std::uint64_t> upload = whole_field(message, "upload");
  if (!upload) return Refusal{"an upload id is required"};

  if (*op == "open") return open(*upload, message);
  const auto found = uploads_.find(*upload);
  if (found == uploads_.end()) return Refusal{"no such upload"};
  if (*op == "drop") {
    if (current_ == &found->second) current_ = nullptr;
    release(found->second);
    uploads_.erase(found);
    return {};
  }
  // Its bytes are with a call: nothing more can be added to them or asked of them meanwhile.
  if (found->second.writing) return Refusal{"the upload is being written"};
  if (*op == "to") {
    current_ = &found->second;
    current_id_ = *upload;
    return {};
  }
  if (*op != "commit") return Refusal{"unknown operation"};

  const std::optional<std::uint64_t> call = whole_field(message, "call");
  const std::string* cmd = text_field(message, "cmd");
  const Json* args = object_field(message, "args");
  const std::optional<std::uint64_t> size = whole_field(message, "size");
  if (!call || !cmd || cmd->empty() || !args || !size) {
    return Refusal{"a commit needs call, cmd, args and size"};
  }
  if (current_ == &found->second) current_ = nullptr;
  Upload& upload_held = found->second;
  const auto answered = [&](Outcome outcome) {
    release(upload_held);
    uploads_.erase(found);
    return Answer{*call, std::move(outcome)};
  };
  if (upload_held.refused) return answered(Outcome::failure(*upload_held.refused));
  // The page counts what it sent; anything else means bytes went missing on the way.
  if (upload_held.received != *size) {
    return answered(Outcome::failure("byte transfer incomplete: " + std::to_string(upload_held.received) +
                                     " of " + std::to_string(*size) + " bytes arrived"));
  }
  // The bytes are lent to the call: a write that fails leaves them for another (settle), until
  // the page drops them.
  upload_held.writing = *call;
  if (upload_held.file) return Forward{*cmd, *args, Payload(upload_held.file), *call};
  if (!upload_held.kept) upload_held.kept = std::make_shared<const Bytes>(std::move(upload_held.bytes));
  return Forward{*cmd, *args, Payload(upload_held.kept), *call};
}

bool Uploads::settle(std::uint64_t call, bool ok) {
  for (auto it = uploads_.begin(); it != uploads_.end(); ++it) {
    if (it->second.writing != call) continue;
    if (!ok && (it->second.kept || (it->second.file && it->second.file->held()))) {
      it->second.writing.reset();
      return true;
    }
    release(it->second);
    uploads_.erase(it);
    return false;
  }
  return false;
}

Uploads::Step Uploads::open(std::uint64_t id, const Json& message) {
  if (uploads_.contains(id)) return Refusal{"upload already open"};
  const auto files = std::count_if(uploads_.begin(), uploads_.end(),
                                   [](const auto& held) { return held.second.file != nullptr; });
  Upload& opened = uploads_[id];
  const std::string* near = text_field(message, "near");
  if (near && stager_ && files < static_cast<std::ptrdiff_t>(max_staged_files)) {
    opened.file = stager_(*near);
    opened.near = *near;
  }
  if (opened.file) {
    scratch_.resize(kScratch);
  } else if (const std::optional<std::uint64_t> hint = whole_field(message, "size")) {
    // The body's announced length saves regrowing a large buffer; it is only a hint, and takes
    // no more than the room the other uploads leave.
    opened.bytes.reserve(static_cast<std::size_t>(std::min(*hint, limit_ - held_)));
    held_ += opened.bytes.capacity();
  }
  current_ = &opened;
  current_id_ = id;
  return {};
}

void Uploads::release(Upload& upload) {
  held_ -= upload.bytes.capacity();
  if (upload.kept) held_ -= upload.kept->capacity();
  upload.kept.reset();
}

void Uploads::refuse_current(std::string reason) {
  release(*current_);
  current_->bytes = Bytes();
  // A disk that refused bytes has them no more: the staged file goes now.
  current_->file.reset();
  current_->refused = reason;
  failed_.push_back({current_id_, std::move(reason)});
  scratch_.resize(kScratch);
}

void Uploads::clear() {
  uploads_.clear();
  current_ = nullptr;
  held_ = 0;
  failed_.clear();
}

std::uint64_t Uploads::held_in_buffers() const {
  std::uint64_t sum = 0;
  for (const auto& [id, upload] : uploads_) sum += upload.bytes.capacity() + (upload.kept ? upload.kept->capacity() : 0);
  return sum;
}

bool Uploads::accept(std::uint64_t length) {
  if (!current_) return false;
  // Staged bytes go to the disk they are bound for, not to memory.
  if (current_->refused || current_->file) return true;
  const Bytes& bytes = current_->bytes;
  if (length > (limit_ - held_) + (bytes.capacity() - bytes.size())) {
    refuse_current("byte transfer refused: too many bytes held (a body kept in memory may take at most " +
                   size_text(limit_) + ")");
  }
  return true;
}

std::span<std::uint8_t> Uploads::space(std::size_t size) {
  if (current_->refused || current_->file) {
    spaced_ = std::min(size, scratch_.size());
    return {scratch_.data(), spaced_};
  }
  Bytes& bytes = current_->bytes;
  const std::size_t old = bytes.size();
  spaced_ = static_cast<std::size_t>(std::min<std::uint64_t>(
      size, (limit_ - held_) + (bytes.capacity() - bytes.size())));
  const std::size_t need = old + spaced_;
  if (need > bytes.capacity()) {
    // Grown the way the buffer itself would grow, but never past the room: a doubling alone
    // could take twice the bound.
    const std::size_t capacity = bytes.capacity();
    const std::uint64_t limit = capacity + (limit_ - held_);
    bytes.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{capacity} * 2, need), limit)));
    held_ += bytes.capacity() - capacity;
  }
  bytes.resize(need);
  return {bytes.data() + old, spaced_};
}

void Uploads::filled(std::size_t size) {
  current_->received += size;
  if (current_->refused) return;
  if (!current_->file) {
    current_->bytes.resize(current_->bytes.size() - (spaced_ - size));
    return;
  }
  current_->file->append(scratch_.data(), size);
  if (const std::error_code failed = current_->file->failure()) {
    refuse_current(detail::fs_failure("write", current_->near, failed));
  }
}

}  // namespace webshell::qt
