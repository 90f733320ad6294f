// Resolution of capability files into the access table.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/outside_json.h"
#include "webshell/capabilities.h"

namespace webshell {
namespace {

using nlohmann::json;

struct PermissionRef {
  std::string ns;
  std::string id;
};

// Core services are named without their "core:" in keys and global scopes.
std::string short_namespace(std::string_view ns) {
  return std::string(ns.starts_with("core:") ? ns.substr(5) : ns);
}

// A namespaced command, as a table key: "plugin:fs|stat", "plugin:window|title".
std::string command_key(std::string_view ns, std::string_view command) {
  return "plugin:" + short_namespace(ns) + "|" + std::string(command);
}

// "core:path:default" -> {"core:path", "default"}; identifiers hold no colon, namespaces may.
std::optional<PermissionRef> split_reference(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  return PermissionRef{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

using NsCommand = std::pair<std::string, std::string>;  // (namespace, command)

// What one permission of a capability reaches, after sets are expanded.
struct Reach {
  std::vector<NsCommand> allow;
  std::vector<NsCommand> deny;
  std::vector<json> scope_allow;
  std::vector<json> scope_deny;
};

template <class T>
void add_unique(std::vector<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, NamespaceManifest>& namespaces)
      : namespaces_(namespaces) {}

  Status expand(const PermissionRef& ref, Reach& reach) {
    const std::string name = ref.ns + ":" + ref.id;
    const auto ns = namespaces_.find(ref.ns);
    if (ns == namespaces_.end()) return Error{"unknown permission \"" + name + "\""};
    if (!open_.insert(name).second) return Error{"permission set \"" + name + "\" contains itself"};
    Status status = expand_in(ns->second, ref, reach);
    open_.erase(name);
    return status;
  }

 private:
  Status expand_in(const NamespaceManifest& ns, const PermissionRef& ref, Reach& reach) {
    const PermissionSetDef* set = nullptr;
    if (ref.id == "default") {
      if (ns.default_set) set = &*ns.default_set;
    } else if (const auto def = ns.permissions.find(ref.id); def != ns.permissions.end()) {
      for (const std::string& command : def->second.allow_commands) add_unique(reach.allow, NsCommand{ref.ns, command});
      for (const std::string& command : def->second.deny_commands) add_unique(reach.deny, NsCommand{ref.ns, command});
      for (const json& entry : def->second.scope_allow.value_or(std::vector<json>{})) add_unique(reach.scope_allow, entry);
      for (const json& entry : def->second.scope_deny.value_or(std::vector<json>{})) add_unique(reach.scope_deny, entry);
      return Status::success();
    } else if (const auto found = ns.permission_sets.find(ref.id); found != ns.permission_sets.end()) {
      set = &found->second;
    }
    if (set == nullptr) return Error{"unknown permission \"" + ref.ns + ":" + ref.id + "\""};
    for (const std::string& member : set->permissions) {
      // Members are bare within their own namespace; the `core` default set names its members'.
      PermissionRef member_ref{ref.ns, member};
      if (member.find(':') != std::string::npos) {
        auto qualified = split_reference(member);
        if (!qualified) return Error{"permission set \"" + ref.ns + ":" + ref.id + "\" has a malformed member \"" + member + "\""};
        member_ref = std::move(*qualified);
      }
      if (Status status = expand(member_ref, reach); !status) return status;
    }
    return Status::success();
  }

  const std::map<std::string, NamespaceManifest>& namespaces_;
  std::set<std::string> open_;  // sets being expanded, to stop a set that contains itself
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<Origin> origins;
  json permissions;
};

Result<std::vector<std::string>> string_list(const json& doc, const char* field, bool required) {
  std::vector<std::string> list;
  const auto it = doc.find(field);
  if (it == doc.end()) {
    if (required) return Error{std::string("\"") + field + "\" is missing"};
    return list;
  }
  if (!it->is_array()) return Error{std::string("\"") + field + "\" must be a list of texts"};
  for (const json& item : *it) {
    if (!item.is_string()) return Error{std::string("\"") + field + "\" must be a list of texts"};
    list.push_back(item.get<std::string>());
  }
  return list;
}

Result<Capability> read_capability(const json& doc) {
  if (!doc.is_object()) return Error{"a capability must be a JSON object"};
  static const std::set<std::string> known = {"identifier", "description", "windows", "webviews",
                                              "local", "remote", "permissions"};
  for (const auto& [field, value] : doc.items()) {
    if (!known.contains(field)) return Error{"unknown field \"" + field + "\""};
  }
  Capability cap;
  const auto id = doc.find("identifier");
  if (id == doc.end() || !id->is_string() || id->get<std::string>().empty()) {
    return Error{"\"identifier\" must be a non-empty text"};
  }
  cap.identifier = id->get<std::string>();
  auto fail = [&](const std::string& why) { return Error{"capability \"" + cap.identifier + "\": " + why}; };

  if (const auto d = doc.find("description"); d != doc.end() && !d->is_string()) {
    return fail("\"description\" must be a text");
  }
  auto windows = string_list(doc, "windows", false);
  if (!windows) return fail(windows.error().message);
  auto webviews = string_list(doc, "webviews", false);
  if (!webviews) return fail(webviews.error().message);
  auto remote = string_list(doc, "remote", false);
  if (!remote) return fail(remote.error().message);
  cap.windows = std::move(windows.value());
  cap.webviews = std::move(webviews.value());
  if (cap.windows.empty() && cap.webviews.empty()) return fail("names no window and no web view");

  bool local = true;
  if (const auto l = doc.find("local"); l != doc.end()) {
    if (!l->is_boolean()) return fail("\"local\" must be true or false");
    local = l->get<bool>();
  }
  if (local) cap.origins.push_back(Origin{true, ""});
  for (std::string& pattern : remote.value()) cap.origins.push_back(Origin{false, std::move(pattern)});
  if (cap.origins.empty()) return fail("applies to no page: \"local\" is false and \"remote\" is empty");

  const auto permissions = doc.find("permissions");
  if (permissions == doc.end() || !permissions->is_array()) return fail("\"permissions\" must be a list");
  cap.permissions = *permissions;
  return cap;
}

Result<std::vector<json>> scope_entries(const json& entry, const char* field) {
  std::vector<json> list;
  const auto it = entry.find(field);
  if (it == entry.end()) return list;
  if (!it->is_array()) return Error{std::string("\"") + field + "\" must be a list of scope entries"};
  for (const json& item : *it) {
    if (!item.is_object()) return Error{std::string("\"") + field + "\" must be a list of scope entries"};
    list.push_back(item);
  }
  return list;
}

class TableBuilder {
 public:
  explicit TableBuilder(const std::map<std::string, NamespaceManifest>& namespaces)
      : namespaces_(namespaces), resolver_(namespaces) {}

  Status add(const Capability& cap) {
    for (const json& entry : cap.permissions) {
      if (Status status = add_permission(cap, entry); !status) {
        return Error{"capability \"" + cap.identifier + "\": " + status.error().message};
      }
    }
    return Status::success();
  }

  AccessTable finish() {
    // A plug-in that works with scopes always gets its global scope, so that "nothing opened"
    // reaches it as an empty scope.
    for (const std::string& ns : granted_namespaces_) {
      const auto& defs = namespaces_.at(ns).permissions;
      const bool scoped = std::any_of(defs.begin(), defs.end(), [](const auto& def) {
        return def.second.scope_allow.has_value() || def.second.scope_deny.has_value();
      });
      if (scoped) table_.global_scopes.try_emplace(short_namespace(ns));
    }
    return std::move(table_);
  }

 private:
  Status add_permission(const Capability& cap, const json& entry) {
    std::string text;
    std::vector<json> inline_allow;
    std::vector<json> inline_deny;
    if (entry.is_string()) {
      text = entry.get<std::string>();
    } else if (entry.is_object()) {
      for (const auto& [field, value] : entry.items()) {
        if (field != "identifier" && field != "allow" && field != "deny") {
          return Error{"unknown field \"" + field + "\" in a permission"};
        }
      }
      const auto id = entry.find("identifier");
      if (id == entry.end() || !id->is_string()) return Error{"a permission object needs an \"identifier\" text"};
      text = id->get<std::string>();
      auto allow = scope_entries(entry, "allow");
      if (!allow) return Error{"permission \"" + text + "\": " + allow.error().message};
      auto deny = scope_entries(entry, "deny");
      if (!deny) return Error{"permission \"" + text + "\": " + deny.error().message};
      inline_allow = std::move(allow.value());
      inline_deny = std::move(deny.value());
    } else {
      return Error{"a permission must be a text or an object"};
    }
    const auto ref = split_reference(text);
    if (!ref) return Error{"permission \"" + text + "\" names no namespace (\"<namespace>:<identifier>\")"};
    Reach reach;
    if (Status status = resolver_.expand(*ref, reach); !status) return status;
    // Inline entries come after those of the definitions they refine.
    for (json& item : inline_allow) reach.scope_allow.push_back(std::move(item));
    for (json& item : inline_deny) reach.scope_deny.push_back(std::move(item));

    std::optional<std::uint64_t> scope_id;
    if (!reach.scope_allow.empty() || !reach.scope_deny.empty()) {
      if (reach.allow.empty() && reach.deny.empty()) {
        ScopeLists& global = table_.global_scopes[short_namespace(ref->ns)];
        for (json& item : reach.scope_allow) global.allow.push_back(std::move(item));
        for (json& item : reach.scope_deny) global.deny.push_back(std::move(item));
      } else {
        scope_id = next_scope_id_++;
        table_.command_scopes[*scope_id] = ScopeLists{std::move(reach.scope_allow), std::move(reach.scope_deny)};
      }
    }
    add_grants(table_.allowed, cap, reach.allow, scope_id);
    add_grants(table_.denied, cap, reach.deny, scope_id);
    for (const auto& [ns, command] : reach.allow) granted_namespaces_.insert(ns);
    return Status::success();
  }

  static void add_grants(std::map<std::string, std::vector<CommandGrant>>& map, const Capability& cap,
                         const std::vector<NsCommand>& commands,
                         std::optional<std::uint64_t> scope_id) {
    for (const auto& [ns, command] : commands) {
      std::vector<CommandGrant>& list = map[command_key(ns, command)];
      for (const Origin& origin : cap.origins) {
        list.push_back(CommandGrant{origin, cap.windows, cap.webviews, scope_id});
      }
    }
  }

  const std::map<std::string, NamespaceManifest>& namespaces_;
  Resolver resolver_;
  AccessTable table_;
  std::uint64_t next_scope_id_ = 1;
  std::set<std::string> granted_namespaces_;
};

}  // namespace

Result<AccessAuthority> resolve_capabilities(const std::vector<std::string_view>& capability_files) {
  std::map<std::string, NamespaceManifest> namespaces = published_namespaces();
  TableBuilder builder(namespaces);
  std::set<std::string> identifiers;
  for (std::size_t i = 0; i < capability_files.size(); ++i) {
    const std::string file = "capability file " + std::to_string(i + 1);
    const Result<json> doc = detail::read_outside_json(capability_files[i]);
    if (!doc) return Error{file + " is not valid JSON: " + doc.error().message};
    auto cap = read_capability(doc.value());
    if (!cap) return Error{file + ": " + cap.error().message};
    if (!identifiers.insert(cap.value().identifier).second) {
      return Error{file + ": capability \"" + cap.value().identifier + "\" is defined twice"};
    }
    if (Status status = builder.add(cap.value()); !status) return status.error();
  }
  AccessTable table = builder.finish();  // before `namespaces` moves: the builder reads it
  return AccessAuthority(std::move(table), std::move(namespaces));
}

}  // namespace webshell
