// The file-system plug-in's published permissions.
//
// Scheme (places are the 23 path variables below plus the families `app` and `user`):
//   definitions
//     allow-<command>, deny-<command>     for each of the 25 commands                 50
//     read-all, write-all, read-meta      command groups                               3
//     scope-<place>-index                 the folder itself: "$VAR"
//     scope-<place>                       the folder and its direct content: "$VAR", "$VAR/*"
//     scope-<place>-recursive             the folder and all below it: "$VAR", "$VAR/**"
//                                         3 per place                                 75
//                                                                            in all  128
//   permission sets, 6 per place (150) and create-app-specific-dirs (1)             151
//     allow-<place>-read[-recursive]      read-all over scope-<place>[-recursive]
//     allow-<place>-write[-recursive]     read-all and write-all over the same scope
//     allow-<place>-meta[-recursive]      read-meta over the same scope
//   default set: create-app-specific-dirs, allow-app-read-recursive.
// `size` belongs to no group: only `allow-size` grants it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/permissions.h"

namespace webshell::detail {
namespace {

const std::vector<std::string_view> kReadCommands = {
    "exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
    "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"};
const std::vector<std::string_view> kWriteCommands = {
    "copy_file", "create", "ftruncate", "mkdir", "remove", "rename", "truncate", "write",
    "write_file", "write_text_file"};
const std::vector<std::string_view> kMetaCommands = {"exists", "fstat", "lstat", "read_dir", "stat"};
const std::vector<std::string_view> kUngroupedCommands = {"size"};

struct Place {
  std::string name;                    // as in the identifiers: "appdata", "app"
  std::vector<std::string> variables;  // "$APPDATA"
};

std::vector<Place> places() {
  static const std::vector<std::pair<std::string_view, std::string_view>> variables = {
      {"appcache", "$APPCACHE"}, {"appconfig", "$APPCONFIG"}, {"appdata", "$APPDATA"},
      {"applocaldata", "$APPLOCALDATA"}, {"applog", "$APPLOG"}, {"audio", "$AUDIO"},
      {"cache", "$CACHE"}, {"config", "$CONFIG"}, {"data", "$DATA"}, {"localdata", "$LOCALDATA"},
      {"desktop", "$DESKTOP"}, {"document", "$DOCUMENT"}, {"download", "$DOWNLOAD"},
      {"exe", "$EXE"}, {"font", "$FONT"}, {"home", "$HOME"}, {"picture", "$PICTURE"},
      {"public", "$PUBLIC"}, {"runtime", "$RUNTIME"}, {"template", "$TEMPLATE"},
      {"video", "$VIDEO"}, {"resource", "$RESOURCE"}, {"temp", "$TEMP"}};
  std::vector<Place> result;
  for (auto [name, variable] : variables) {
    result.push_back({std::string(name), {std::string(variable)}});
  }
  // The application's own folders, and the user's own folders.
  result.push_back({"app", {"$APPCACHE", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPLOG"}});
  result.push_back({"user", {"$AUDIO", "$DESKTOP", "$DOCUMENT", "$DOWNLOAD", "$PICTURE",
                             "$PUBLIC", "$TEMPLATE", "$VIDEO"}});
  return result;
}

void add_group(NamespaceManifest& ns, std::string id, const std::vector<std::string_view>& commands) {
  PermissionDef def{id, {}, {}, std::nullopt, std::nullopt};
  for (std::string_view command : commands) def.allow_commands.emplace_back(command);
  ns.permissions[id] = std::move(def);
}

// `suffix` is appended to each variable: "" for the folder alone, "/*" or "/**" for its content.
void add_scope(NamespaceManifest& ns, const std::string& id, const Place& place,
               std::string_view suffix) {
  std::vector<nlohmann::json> allow;
  for (const std::string& variable : place.variables) {
    allow.push_back({{"path", variable}});
    if (!suffix.empty()) allow.push_back({{"path", variable + std::string(suffix)}});
  }
  ns.permissions[id] = PermissionDef{id, {}, {}, std::move(allow), std::nullopt};
}

void add_set(NamespaceManifest& ns, std::string id, std::vector<std::string> members) {
  ns.permission_sets[id] = PermissionSetDef{id, "", std::move(members)};
}

}  // namespace

NamespaceManifest fs_namespace() {
  NamespaceManifest ns;
  add_command_permissions(ns, kReadCommands);
  add_command_permissions(ns, kWriteCommands);
  add_command_permissions(ns, kUngroupedCommands);
  add_group(ns, "read-all", kReadCommands);
  add_group(ns, "write-all", kWriteCommands);
  add_group(ns, "read-meta", kMetaCommands);

  for (const Place& place : places()) {
    const std::string scope = "scope-" + place.name;
    add_scope(ns, scope + "-index", place, "");
    add_scope(ns, scope, place, "/*");
    add_scope(ns, scope + "-recursive", place, "/**");

    const std::string set = "allow-" + place.name;
    for (std::string_view depth : {"", "-recursive"}) {
      const std::string scope_id = scope + std::string(depth);
      add_set(ns, set + "-read" + std::string(depth), {"read-all", scope_id});
      add_set(ns, set + "-write" + std::string(depth), {"read-all", "write-all", scope_id});
      add_set(ns, set + "-meta" + std::string(depth), {"read-meta", scope_id});
    }
  }
  add_set(ns, "create-app-specific-dirs", {"allow-mkdir", "scope-app-index"});

  ns.default_set = PermissionSetDef{"default", "", {"create-app-specific-dirs", "allow-app-read-recursive"}};
  return ns;
}

}  // namespace webshell::detail
