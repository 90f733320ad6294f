// The uploads of one byte socket and the text operations on them (see qt_bytes_stream.h for the
// messages): which upload binary messages append to, where each one's bytes are held, and what
// one socket may hold in memory at once, over all of its uploads, size hints included. An upload
// that the shell cannot keep (more bytes than memory may hold, a disk that refuses them) fails
// alone: the page is told at once, and the socket serves on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>

#include "qt/bytes_frames.h"
#include "webshell/app.h"

namespace webshell::qt {

class Uploads : public BinarySink {
 public:
  // A file near `folder` for an upload's bytes, or none (they stay in memory).
  using DiskStager = std::function<StagedBytes(const std::string& folder)>;

  // What one socket may hold in memory at once: bytes held and room reserved for them. Bytes
  // staged on a disk take none of it.
  static constexpr std::uint64_t max_held = std::uint64_t{2} << 30;  // 2 GiB
  // Open uploads staged on the disk, each a descriptor of the process; more stay in memory.
  static constexpr std::size_t max_staged_files = 16;

  // What a text message asks for.
  struct Refusal {
    const char* reason;  // the socket ends for it; nothing open is committed
  };
  struct Answer {  // a commit answered at once
    std::uint64_t call;
    Outcome outcome;
  };
  struct Forward {  // a commit handed, whole, to its byte call
    std::string cmd;
    Json args;
    Payload bytes;
    std::uint64_t call;
  };
  using Step = std::variant<std::monostate, Refusal, Answer, Forward>;

  // An upload the shell let go of while its bytes came, and why, for the page.
  struct Failed {
    std::uint64_t upload;
    std::string reason;
  };

  // `limit` stands in for `max_held` where a bound is to be reached quickly (the fuzz targets, a
  // shell told to hold less).
  explicit Uploads(DiskStager stager, std::uint64_t limit = max_held)
      : stager_(std::move(stager)), limit_(limit) {}

  Step on_text(const QByteArray& text);
  // The answer to a forwarded call has come: an upload whose bytes a failed call left held (in
  // memory, or staged) stays open for another commit (true), any other is let go.
  bool settle(std::uint64_t call, bool ok);
  // The uploads that failed since the last call.
  std::vector<Failed> take_failed() { return std::exchange(failed_, {}); }
  // Lets every upload go.
  void clear();

  // Bytes held in memory and reserved for them, over all uploads; never above `limit`.
  std::uint64_t held() const { return held_; }
  std::uint64_t limit() const { return limit_; }
  // The same, counted afresh from the uploads' buffers.
  std::uint64_t held_in_buffers() const;
  std::size_t open_count() const { return uploads_.size(); }

  bool accept(std::uint64_t length) override;
  std::span<std::uint8_t> space(std::size_t size) override;
  void filled(std::size_t size) override;

 private:
  // An upload's bytes: in memory, or in `file` when one could be staged. Bytes in memory move to
  // `kept` with their first commit, and stay there for another until the page drops them.
  struct Upload {
    Bytes bytes;
    HeldBytes kept;
    StagedBytes file;
    std::string near;  // the folder it was staged in, for the texts
    std::uint64_t received = 0;
    std::optional<std::string> refused;    // why its bytes are let go as they come
    std::optional<std::uint64_t> writing;  // the call that has its staged bytes
  };
  Step open(std::uint64_t id, const Json& message);
  // Lets go of an upload's memory.
  void release(Upload& upload);
  // Lets the current upload's bytes go from now on, and tells the page why.
  void refuse_current(std::string reason);

  DiskStager stager_;
  std::uint64_t limit_;
  std::map<std::uint64_t, Upload> uploads_;
  Upload* current_ = nullptr;
  std::uint64_t current_id_ = 0;
  std::uint64_t held_ = 0;     // the sum of the memory uploads' capacities
  std::vector<std::uint8_t> scratch_;  // bytes on their way to a staged file, or let go
  std::size_t spaced_ = 0;     // the size of the last space given
  std::vector<Failed> failed_;
};

}  // namespace webshell::qt
