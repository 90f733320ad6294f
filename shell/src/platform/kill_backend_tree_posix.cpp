// Ends every process that runs the companion program, with all its descendants, without
// waiting. Processes are found through /proc; no other program is started.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillorant {
namespace {

constexpr std::string_view backend_program = "quillorant-backend";
// The kernel keeps only this many bytes of a process's name in /proc/<pid>/comm.
constexpr std::size_t comm_length = 15;

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether the process runs the named program. Its executable's path says it best; where that is
// not readable (another user's process), its name and its first argument must both say so.
bool runs_program(pid_t pid, std::string_view program) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char target[4096];
  const ssize_t length = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (length >= 0) {
    std::string_view exe(target, static_cast<std::size_t>(length));
    // A program file replaced while it runs still counts as that program.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.remove_suffix(deleted.size());
    return base_name(exe) == program;
  }
  if (errno != EACCES && errno != EPERM) return false;  // gone, or a kernel thread

  auto comm = read_small_file(dir + "/comm");
  auto cmdline = read_small_file(dir + "/cmdline");
  if (!comm || !cmdline) return false;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  const std::string_view argv0(cmdline->c_str());  // up to the first NUL
  return *comm == program.substr(0, comm_length) && base_name(argv0) == program;
}

struct ProcessLink {
  pid_t pid;
  pid_t parent;
};

std::vector<ProcessLink> list_processes() {
  std::vector<ProcessLink> links;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return links;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto stat = read_small_file("/proc/" + std::string(name) + "/stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and brackets, so read after the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    links.push_back({static_cast<pid_t>(std::stol(std::string(name))), static_cast<pid_t>(parent)});
  }
  ::closedir(proc);
  return links;
}

}  // namespace

void kill_backend_tree() {
  const pid_t self = ::getpid();
  std::set<pid_t> doomed;
  for (const ProcessLink& link : list_processes()) {
    if (link.pid != self && runs_program(link.pid, backend_program)) doomed.insert(link.pid);
  }
  if (doomed.empty()) return;

  // Stopped processes start no children, so the tree is complete once a scan finds nothing new.
  for (pid_t pid : doomed) ::kill(pid, SIGSTOP);
  for (int round = 0; round < 64; ++round) {
    bool grew = false;
    for (const ProcessLink& link : list_processes()) {
      if (link.pid == self || doomed.count(link.pid) != 0 || doomed.count(link.parent) == 0) continue;
      doomed.insert(link.pid);
      ::kill(link.pid, SIGSTOP);
      grew = true;
    }
    if (!grew) break;
  }
  for (pid_t pid : doomed) ::kill(pid, SIGKILL);
}

}  // namespace quillorant
