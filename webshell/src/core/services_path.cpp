// Core service: path functions on text. Windows-form inputs ("D:\Restore") give Windows-form
// results on every machine, so the pages can build paths for the folder they were given; off
// Windows, a name is a name whatever it holds ("a:b", "C:x.txt", "a\b").
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/app_state.h"
#include "core/host.h"
#include "core/json_text.h"
#include "core/path_text.h"

namespace webshell::detail {

namespace {

std::string last_name(const std::string& text, bool windows) {
  PathText parts = split_path(text, windows);
  return parts.parts.empty() ? std::string() : parts.parts.back();
}

std::filesystem::path home_folder() { return path_of(environment_text(kHomeVariable)); }

std::filesystem::path env_or(const char* name, const std::filesystem::path& fallback) {
  const std::string value = environment_text(name);
  return value.empty() ? fallback : path_of(value);
}

std::filesystem::path executable_folder() { return executable_path().parent_path(); }

// The folders a page may ask for by name, XDG-style on POSIX.
Result<std::filesystem::path> base_folder(const App& app, std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path home = home_folder();
  const fs::path config = env_or("XDG_CONFIG_HOME", home / ".config");
  const fs::path data = env_or("XDG_DATA_HOME", home / ".local" / "share");
  const fs::path cache = env_or("XDG_CACHE_HOME", home / ".cache");
  const std::string id = manifest(app).settings.identity.identifier;
  if (name == "home") return home;
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "temp") {
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    if (ec) return Error{"no temporary folder: " + ec.message()};
    return temp;
  }
  if (name == "appConfig") return config / id;
  if (name == "appData" || name == "appLocalData") return data / id;
  if (name == "appCache") return cache / id;
  if (name == "appLog") return data / id / "logs";
  if (name == "desktop") return home / "Desktop";
  if (name == "document") return home / "Documents";
  if (name == "download") return home / "Downloads";
  if (name == "picture") return home / "Pictures";
  if (name == "video") return home / "Videos";
  if (name == "audio") return home / "Music";
  if (name == "resource" || name == "executable") return executable_folder();
  return Error{"unknown base directory: " + std::string(name)};
}

void answer(Command& command, Result<Json> result) {
  if (result) {
    reply_command(command, Outcome::success(std::move(result.value())));
  } else {
    reply_command(command, Outcome::failure(result.error().message));
  }
}

Result<Json> serve(Command& command, std::string_view name) {
  if (name == "join" || name == "resolve") {
    auto paths = arg_strings(command, "paths", true);
    if (!paths) return paths.error();
    const bool windows = join_in_windows_form(paths.value());
    PathText result = joined_path(paths.value(), windows);
    if (name == "resolve" && !is_absolute_path(result)) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return Error{"cannot resolve against the working folder: " + ec.message()};
      std::vector<std::string> all{utf8_of(cwd)};
      all.insert(all.end(), paths.value().begin(), paths.value().end());
      result = joined_path(all, windows);
    }
    return Json(format_path(result));
  }
  if (name == "resolve_directory") {
    auto directory = read_command_arg(command, "directory");
    if (!directory) return directory.error();
    auto rest = arg_optional_string(command, "path");
    if (!rest) return rest.error();
    auto base = base_folder(command.app(), directory.value());
    if (!base) return base.error();
    std::vector<std::string> parts{utf8_of(base.value())};
    if (rest.value()) parts.push_back(*rest.value());
    return Json(format_path(joined_path(parts, join_in_windows_form(parts))));
  }
  auto path = read_command_arg(command, "path");
  if (!path) return path.error();
  const bool windows = reads_as_windows_path(path.value());
  if (name == "normalize") {
    PathText parts = split_path(path.value(), windows);
    normalize_parts(parts);
    return Json(format_path(parts));
  }
  if (name == "is_absolute") return Json(is_absolute_path(split_path(path.value(), windows)));
  if (name == "dirname") {
    PathText parts = split_path(path.value(), windows);
    std::erase(parts.parts, std::string("."));
    if (parts.parts.empty()) {
      if (parts.root.empty()) return Error{"path has no parent folder: " + path.value()};
      return Json(format_path(parts));
    }
    parts.parts.pop_back();
    return Json(format_path(parts));
  }
  if (name == "basename") {
    auto ext = arg_optional_string(command, "ext");
    if (!ext) return ext.error();
    std::string base = last_name(path.value(), windows);
    if (ext.value() && !ext.value()->empty() && base.size() > ext.value()->size() &&
        base.ends_with(*ext.value())) {
      base.resize(base.size() - ext.value()->size());
    }
    return Json(base);
  }
  if (name == "extname") {
    // The extension without its dot; "" when the name has none (".gitignore" has none).
    const std::string base = last_name(path.value(), windows);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return Json("");
    return Json(base.substr(dot + 1));
  }
  return Error{not_supported("path", name).value.get<std::string>()};
}

}  // namespace

void path_service(Command& command, std::string_view name) { answer(command, serve(command, name)); }

}  // namespace webshell::detail
