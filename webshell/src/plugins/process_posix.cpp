// POSIX child processes: posix_spawn into a process group of their own, pipes for the output, one
// watcher thread that reads both pipes and notices the end through a process file descriptor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "plugins/process.h"

extern char** environ;

namespace webshell::detail {
namespace {

std::string os_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out_fd, int err_fd, ChildSink sink) : pid_(pid) {
    thread_ = std::thread([this, out_fd, err_fd, sink = std::move(sink)]() mutable {
      watch(out_fd, err_fd, sink);
    });
  }

  ~PosixChild() override {
    (void)kill();
    if (thread_.joinable()) thread_.join();
  }

  int pid() const override { return pid_; }

  bool running() const override {
    std::lock_guard hold(lock_);
    return !reaped_;
  }

  Status kill() override {
    std::lock_guard hold(lock_);
    // Until the watcher reaps the child its pid (and group) cannot be handed to another process.
    if (reaped_) return Error{"the process " + std::to_string(pid_) + " has already ended"};
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    return {};
  }

 private:
  void watch(int out_fd, int err_fd, ChildSink& sink) {
    std::array<OutputLines, 2> pending;
    std::array<int, 2> fds{out_fd, err_fd};
    const int pidfd = open_pidfd(pid_);
    bool exited = false;
    // Gives a stream's lines to the sink.
    auto to_sink = [&sink](int stream) {
      return [&sink, stream](std::string line) { sink.line(stream == 1, std::move(line)); };
    };
    for (;;) {
      std::array<pollfd, 3> set{};
      nfds_t count = 0;
      std::array<int, 3> which{};
      for (int s = 0; s < 2; ++s) {
        if (fds[s] >= 0) {
          set[count] = {fds[s], POLLIN, 0};
          which[count++] = s;
        }
      }
      if (count == 0) break;
      if (pidfd >= 0 && !exited) {
        set[count] = {pidfd, POLLIN, 0};
        which[count++] = 2;
      }
      // Once the child has ended, output still in the pipes is read; a grandchild that keeps a
      // pipe open does not hold back the end for long.
      const int ready = ::poll(set.data(), count, exited ? 200 : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      for (nfds_t i = 0; i < count; ++i) {
        if (!set[i].revents) continue;
        if (which[i] == 2) {
          exited = true;
          continue;
        }
        const int s = which[i];
        char chunk[8192];
        const ssize_t n = ::read(fds[s], chunk, sizeof chunk);
        if (n > 0) {
          pending[s].add(chunk, static_cast<std::size_t>(n), to_sink(s));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          pending[s].finish(to_sink(s));
          ::close(fds[s]);
          fds[s] = -1;
        }
      }
    }
    for (int s = 0; s < 2; ++s) {
      pending[s].finish(to_sink(s));
      if (fds[s] >= 0) ::close(fds[s]);
    }
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    {
      // Waits without reaping first, so kill() never signals a recycled pid.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      std::lock_guard hold(lock_);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    std::optional<int> code, signal;
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal = WTERMSIG(status);
    sink.ended(code, signal);
  }

  const pid_t pid_;
  mutable std::mutex lock_;
  bool reaped_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const SpawnRequest& request, ChildSink sink) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error{"cannot make a pipe: " + os_text(errno)};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Error{"cannot make a pipe: " + os_text(e)};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (request.cwd) posix_spawn_file_actions_addchdir_np(&actions, request.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  // Our environment, with the request's variables added or put in place.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : request.env) env[key] = value;
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = request.program.string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Error{"failed to start " + program + ": " + os_text(rc)};
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid, out[0], err[0], std::move(sink)));
}

}  // namespace webshell::detail
