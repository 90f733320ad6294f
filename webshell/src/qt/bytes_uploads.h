// The uploads of one byte socket and the text operations on them (see qt_bytes_stream.h for the
// messages): which upload binary messages append to, where each one's bytes are held, and what
// one socket may hold in memory at once, over all of its uploads, size hints included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
  // A file without a name near `folder` for an upload's bytes, or none (they stay in memory).
  using DiskStager = std::function<StagedBytes(const std::string& folder)>;

  // What one socket may hold in memory at once: bytes held and room reserved for them.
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

  // `limit` stands in for `max_held` where the fuzz targets want a bound they reach quickly.
  explicit Uploads(DiskStager stager, std::uint64_t limit = max_held)
      : stager_(std::move(stager)), limit_(limit) {}

  Step on_text(const QByteArray& text);
  // Lets every upload go.
  void clear();

  // Bytes held in memory and reserved for them, over all uploads; never above `limit`.
  std::uint64_t held() const { return held_; }
  std::uint64_t limit() const { return limit_; }
  // The same, counted afresh from the uploads' buffers.
  std::uint64_t held_in_buffers() const;
  std::size_t open_count() const { return uploads_.size(); }

  std::optional<std::uint64_t> room() override;
  std::span<std::uint8_t> space(std::size_t size) override;
  void filled(std::size_t size) override;

 private:
  // An upload's bytes: in memory, or in `file` when one could be staged.
  struct Upload {
    Bytes bytes;
    StagedBytes file;
    std::uint64_t received = 0;
  };
  Step open(std::uint64_t id, const Json& message);
  // Lets go of an upload's memory.
  void release(Upload& upload);

  DiskStager stager_;
  std::uint64_t limit_;
  std::map<std::uint64_t, Upload> uploads_;
  Upload* current_ = nullptr;
  std::uint64_t held_ = 0;     // the sum of the memory uploads' capacities
  std::vector<std::uint8_t> scratch_;  // a staged upload's bytes on their way to its file
  std::size_t spaced_ = 0;     // the size of the last space given
};

}  // namespace webshell::qt
