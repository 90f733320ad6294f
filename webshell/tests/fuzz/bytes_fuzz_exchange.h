// What the byte socket's fuzz targets share: one exchange over a page's bytes, arriving in pieces,
// with uploads staged on the disk when they name the folder "disk", and every forwarded call
// answered at once. A broken property traps.
//
// The uploads' memory is bounded at 1 MiB here rather than 2 GiB: the same arithmetic, reached in
// microseconds instead of reserving gigabytes on every run; a campaign's -malloc_limit_mb then
// catches any allocation the bound should have stopped.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bytes_fixture.h"
#include "plugins/fs_scoped_write.h"
#include "webshell/fs_scope.h"

namespace webshell::qt::testing {

inline constexpr std::uint64_t kFuzzHeldLimit = std::uint64_t{1} << 20;

inline void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A folder of its own below the system's temporary folder, where staged uploads go.
inline const FsScope& staging_scope(std::filesystem::path& folder) {
  static std::filesystem::path made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "bytes-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  // Staged files have no name, or go with their bytes, so the folder is empty when the run ends.
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(made, ignored);
  }) == 0;
  (void)removed_at_exit;
  static const FsScope* scope = [] {
    auto* allowed = new FsScope();
    check(allowed->allow_directory_recursive(made).ok());
    return allowed;
  }();
  folder = made;
  return *scope;
}

inline void fuzz_exchange(const QByteArray& bytes, std::size_t step) {
  try {
    std::filesystem::path folder;
    const FsScope& scope = staging_scope(folder);
    ByteSession session(
        [&](const std::string& near) {
          return near == "disk" ? detail::stage_in(scope, folder.string()) : nullptr;
        },
        kFuzzHeldLimit);
    PieceSource source(bytes, step);
    KeptOutput out;
    std::size_t answered = 0;
    feed(session, source, out, [&] {
      check(within_bounds(session));
      // Every other call fails, so that staged bytes a failed call left stay open for more.
      for (; answered < out.forwarded.size(); ++answered) {
        const std::uint64_t call = out.forwarded[answered].call;
        session.answer(call, call % 2 ? Outcome::failure("refused") : Outcome::success(), out);
      }
    });
    check(out.ends == (session.ended() ? 1 : 0));
    if (session.ended()) {
      // Nothing goes out after the close, a late answer included.
      const std::size_t sent = out.sent.size();
      session.answer(1, Outcome::failure("late"), out);
      check(out.sent.size() == sent);
    }
  } catch (...) {
    check(false);  // no exception leaves the readers
  }
}

}  // namespace webshell::qt::testing
