// Opening a restore destination, at every depth, to the file-system plug-in.
#include <filesystem>
#include <string>

#include "shell.h"
#include "webshell/fs_scope.h"
#include "webshell/paths.h"

namespace quillorant {
namespace {

constexpr std::string_view failure_prefix = "fs_scope allow failed: ";

// Absolute in the sense of either platform: in Windows form ("D:\", "\\server", "\\?\"), whatever
// the machine, or a path that the host system calls absolute.
bool absolute_in_either_form(const std::filesystem::path& path, const std::string& text) {
  return path.is_absolute() || webshell::is_windows_absolute_path(text);
}

webshell::Error refusal(std::string detail) {
  return webshell::Error{std::string(failure_prefix) + detail};
}

}  // namespace

webshell::Status allow_restore_base(webshell::App& app, const std::string& dir) {
  // The text is taken as it stands: the pages join names onto this same text later.
  const std::filesystem::path folder(
      std::u8string_view(reinterpret_cast<const char8_t*>(dir.data()), dir.size()));
  // An empty or relative text would open the working folder, which is never a restore target.
  if (dir.empty()) return refusal("the folder is empty");
  if (!absolute_in_either_form(folder, dir)) return refusal("the folder is not an absolute path: " + dir);

  const auto scope = webshell::get_file_system_scope(app);
  if (!scope) return refusal("the file-system plug-in is not set up");
  if (auto allowed = webshell::allow_directory_recursive(*scope, folder); !allowed) {
    return refusal(allowed.error().message);
  }
  // A restore is about to write: what the writes of a program that ended midway left goes first,
  // each file only while it is still the one that program made.
  webshell::sweep_staging_leftovers(app);
  return {};
}

}  // namespace quillorant
