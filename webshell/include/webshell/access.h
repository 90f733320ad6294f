// Access control for guarded page calls ("plugin:<namespace>|<command>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace webshell {

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  friend bool operator==(const ScopeLists&, const ScopeLists&) = default;
};

struct Origin {
  bool local = true;       // served from the application's own assets
  std::string url_pattern; // for remote origins: a glob over the page address
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct CommandGrant {
  Origin origin;
  std::vector<std::string> windows;   // window-label glob patterns
  std::vector<std::string> webviews;  // web-view-label glob patterns
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // by namespace short name ("fs")
};

struct PermissionDef {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSetDef {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct NamespaceManifest {
  std::optional<PermissionSetDef> default_set;
  std::map<std::string, PermissionDef> permissions;
  std::map<std::string, PermissionSetDef> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Who is calling: decided by the window shell from the page's web view, never from the page's words.
struct CallerInfo {
  bool local_origin = true;
  std::string url;            // the page's address
  std::string window_label;
  std::string webview_label;
  // The label that messages to the calling page are addressed by: its web view's, else its
  // window's.
  const std::string& page_label() const { return webview_label.empty() ? window_label : webview_label; }
};

// The scopes handed to a granted command.
struct CommandScopes {
  std::vector<ScopeLists> command;        // one per kept entry that names a scope
  std::optional<ScopeLists> global;       // the namespace's global scope, when it has one
};

struct AccessDecision {
  bool allowed = false;
  std::string refusal;     // "Command <key> not allowed by ACL" when refused
  CommandScopes scopes;
  std::size_t kept_entries = 0;  // grants of the key that matched the caller
};

class AccessAuthority {
 public:
  AccessAuthority() = default;
  AccessAuthority(AccessTable table, std::map<std::string, NamespaceManifest> namespaces)
      : table_(std::move(table)), namespaces_(std::move(namespaces)) {}

  // The check made before a page's command runs. `key` is the full name, "plugin:fs|stat"; a bare
  // name (the application's own command) is allowed to the application's own pages only.
  AccessDecision check(std::string_view key, const CallerInfo& caller) const;

  const AccessTable& table() const { return table_; }
  const std::map<std::string, NamespaceManifest>& namespaces() const { return namespaces_; }

 private:
  AccessTable table_;
  std::map<std::string, NamespaceManifest> namespaces_;
};

// Glob match of a label pattern ("*", "?", "[...]").
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace webshell
