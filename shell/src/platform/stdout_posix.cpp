#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace quillorant {

void write_stdout(std::string_view text) {
  // A reader that went away must not end the program with SIGPIPE: block it on this thread for
  // the write and take back a signal the write raised.
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool already_pending = [&] {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }();
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  // Hold the stream so that nothing written through stdio lands in the middle of the line.
  flockfile(stdout);
  std::fflush(stdout);
  bool broken_pipe = false;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      break;  // no standard output, or it broke: the line is of no further use
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  funlockfile(stdout);

  if (broken_pipe && !already_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quillorant
