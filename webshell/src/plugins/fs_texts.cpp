#include "plugins/fs_texts.h"

#include "plugins/fs_ops.h"

namespace webshell::detail {

std::string forbidden_path(const std::string& path) { return "forbidden path: " + path; }

std::string fs_failure(std::string_view action, const std::string& path, std::error_code ec) {
  if (ec == link_refused()) return forbidden_path(path);
  const std::string os = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  if (ec == std::errc::no_such_file_or_directory) return "path not found: " + path + ": " + os;
  return "failed to " + std::string(action) + " " + path + ": " + os;
}

}  // namespace webshell::detail
