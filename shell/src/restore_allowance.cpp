// Opening a restore destination, at every depth, to the file-system plug-in.
#include <filesystem>
#include <string>

#include "shell.h"
#include "webshell/fs_scope.h"

namespace quillorant {
namespace {

constexpr std::string_view failure_prefix = "fs_scope allow failed: ";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Absolute in the sense of either platform: a drive with its root ("D:\", "D:/"), a UNC or
// verbatim prefix ("\\server", "\\?\"), or a path the host system calls absolute.
bool is_absolute_folder(const std::filesystem::path& path, const std::string& text) {
  if (path.is_absolute()) return true;
  const bool drive = text.size() >= 3 &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && is_separator(text[2]);
  const bool network = text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]);
  return drive || network;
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
  if (!is_absolute_folder(folder, dir)) return refusal("the folder is not an absolute path: " + dir);

  const auto scope = webshell::get_file_system_scope(app);
  if (!scope) return refusal("the file-system plug-in is not set up");
  if (auto allowed = webshell::allow_directory_recursive(*scope, folder); !allowed) {
    return refusal(allowed.error().message);
  }
  return {};
}

}  // namespace quillorant
