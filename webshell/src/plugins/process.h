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

// Starts the program. The sink hears every line of standard output and standard error (without
// its line end), then the end once, after the last line.
Result<std::unique_ptr<ChildProcess>> start_child(const SpawnRequest& request, ChildSink sink);

}  // namespace webshell::detail
