// Child processes of the shell plug-in: started with pipes on their output, watched by a thread
// of their own that hands each output line and the end to a sink.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/result.h"

namespace webshell::detail {

struct SpawnRequest {
  std::filesystem::path program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) ours
};

// Called on the child's watcher thread.
struct ChildSink {
  std::function<void(bool is_stderr, std::string line)> line;
  std::function<void(std::optional<int> code, std::optional<int> signal)> ended;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // Ends the child and the processes it started (its process group); an error once it has ended.
  virtual Status kill() = 0;
  virtual bool running() const = 0;
};

// A child's output cut into lines: each "\n" (or "\r\n") ends one, and the end of the stream
// ends the last. Both platforms' watchers deliver their lines through it.
class OutputLines {
 public:
  // Adds bytes of the stream; gives each line they complete to `line`.
  template <class Each>
  void add(const char* data, std::size_t size, Each&& line) {
    pending_.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string text = pending_.substr(start, nl - start);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      line(std::move(text));
    }
    pending_.erase(0, start);
  }
  // The stream has ended: what is left, if anything, is its last line.
  template <class Each>
  void finish(Each&& line) {
    if (!pending_.empty()) line(std::move(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

// Starts the program. The sink hears every line of standard output and standard error (without
// its line end), then the end once, after the last line.
Result<std::unique_ptr<ChildProcess>> start_child(const SpawnRequest& request, ChildSink sink);

}  // namespace webshell::detail
