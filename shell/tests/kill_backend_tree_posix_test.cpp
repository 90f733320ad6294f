// Ending the companion program's process tree, with real processes. The test runs in a process
// namespace of its own, so that it ends no companion program of anyone else on this machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Whether the process is gone (reaped, or a zombie), reaping whatever has ended meanwhile.
bool gone(pid_t pid) {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return gone(pid);
}

pid_t start(const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// The child of a shell started as the companion program: found through /proc/<pid>/stat.
pid_t child_of(pid_t parent) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      long ppid;
      if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Runs inside the namespace as its first process; gives the exit status of the checks.
int scenario(const fs::path& dir) {
  const std::string backend = (dir / "quillorant-backend").string();
  const std::string other = (dir / "quillorant-backend-other").string();
  // The companion program (a shell under that name) with a child of its own, and a bystander.
  const pid_t companion = start(backend, {"quillorant-backend", "-c", "sleep 600 & wait"});
  const pid_t bystander = start(other, {"quillorant-backend-other", "-c", "sleep 600 & wait"});
  const pid_t grandchild = child_of(companion);
  if (companion <= 0 || bystander <= 0 || grandchild <= 0) return 10;

  quillorant::kill_backend_tree();

  if (!wait_until_gone(companion, std::chrono::seconds(5))) return 11;
  if (!wait_until_gone(grandchild, std::chrono::seconds(5))) return 12;
  if (gone(bystander)) return 13;
  // Nothing left to end: returns at once without a fault.
  quillorant::kill_backend_tree();
  ::kill(bystander, SIGKILL);
  return 0;
}

TEST(KillBackendTree, EndsTheCompanionProgramAndItsDescendantsOnly) {
  const fs::path dir = fs::temp_directory_path() / ("ql-kill-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file("/bin/sh", dir / "quillorant-backend", fs::copy_options::overwrite_existing);
  fs::copy_file("/bin/sh", dir / "quillorant-backend-other", fs::copy_options::overwrite_existing);

  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    // A process namespace with its own /proc: only the processes of this test are visible.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(77);
    const pid_t first = ::fork();
    if (first == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) ::_exit(77);
      ::_exit(scenario(dir));
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
  }
  int status = 0;
  ::waitpid(runner, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for a process namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed at step " << WEXITSTATUS(status);
}

}  // namespace
