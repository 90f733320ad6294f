#include "plugins/fs_texts.h"

#include "plugins/fs_ops.h"

namespace webshell::detail {

std::string forbidden_path(const std::string& path) { return "forbidden path: " + path; }

namespace {

std::string os_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::string path_taken(const std::string& path, std::error_code ec) {
  return "path already exists: " + path + ": " + os_text(ec);
}

std::string fs_failure(std::string_view action, const std::string& path, std::error_code ec) {
  if (ec == link_refused()) return forbidden_path(path);
  const std::string os = os_text(ec);
  if (ec == std::errc::no_such_file_or_directory) return "path not found: " + path + ": " + os;
  return "failed to " + std::string(action) + " " + path + ": " + os;
}

}  // namespace webshell::detail
