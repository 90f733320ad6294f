// Termination signals become a call on a thread of the watch: the handler only writes one byte
// to a pipe, the one thing a signal handler may safely do here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/platform.h"

namespace quillorant {
namespace {

constexpr std::array<int, 3> watched_signals{SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_signal_pipe{-1};  // write end; -1 while no watch lives

void on_signal(int) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

class PosixTerminationWatch final : public TerminationWatch {
 public:
  PosixTerminationWatch(int read_fd, int write_fd, int stop_fd, int stop_write_fd,
                        std::function<void()> on_request)
      : read_fd_(read_fd), write_fd_(write_fd), stop_fd_(stop_fd), stop_write_fd_(stop_write_fd) {
    g_signal_pipe.store(write_fd_);
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
      ::sigaction(watched_signals[i], &action, &previous_[i]);
    }
    thread_ = std::thread([this, on_request = std::move(on_request)] { wait(on_request); });
  }

  ~PosixTerminationWatch() override {
    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
      ::sigaction(watched_signals[i], &previous_[i], nullptr);
    }
    g_signal_pipe.store(-1);
    const char byte = 1;
    (void)!::write(stop_write_fd_, &byte, 1);
    thread_.join();
    for (int fd : {read_fd_, write_fd_, stop_fd_, stop_write_fd_}) ::close(fd);
  }

 private:
  void wait(const std::function<void()>& on_request) {
    for (;;) {
      pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        char bytes[64];
        // Several signals before the reader woke count as one request each.
        const ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) on_request();
      }
    }
  }

  int read_fd_;
  int write_fd_;
  int stop_fd_;
  int stop_write_fd_;
  std::array<struct sigaction, watched_signals.size()> previous_{};
  std::thread thread_;
};

bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
  }
  return true;
}

}  // namespace

std::unique_ptr<TerminationWatch> watch_termination_requests(std::function<void()> on_request) {
  int signal_fds[2];
  int stop_fds[2];
  if (!make_pipe(signal_fds)) return nullptr;
  if (!make_pipe(stop_fds)) {
    ::close(signal_fds[0]);
    ::close(signal_fds[1]);
    return nullptr;
  }
  return std::make_unique<PosixTerminationWatch>(signal_fds[0], signal_fds[1], stop_fds[0],
                                                 stop_fds[1], std::move(on_request));
}

}  // namespace quillorant
