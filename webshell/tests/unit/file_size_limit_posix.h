#pragma once
// A disk that runs out of room, for a test: while a FileSizeLimit lives, no file of this process
// grows past the bytes given, and a write past them fails with EFBIG ("File too large") rather
// than ending the process.
#include <signal.h>
#include <sys/resource.h>

namespace webshell::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit small = before_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  sighandler_t previous_;
  rlimit before_{};
};

}  // namespace webshell::test
