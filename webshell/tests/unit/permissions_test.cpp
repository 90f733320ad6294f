// The published permission definitions of the core services and plug-ins.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_fixture.h"
#include "webshell/capabilities.h"

namespace webshell {
namespace {

using nlohmann::json;

// Sums, over every published namespace, its definitions, its permission sets and whether it has a
// default set; only "fs" may carry permission sets, and no namespace publishes a global scope
// schema.
TEST(AccessPermissions, TotalsOfDefinitionsSetsAndDefaults) {
  const auto namespaces = published_namespaces();
  std::size_t definitions = 0, sets = 0, defaults = 0;
  for (const auto& [name, ns] : namespaces) {
    definitions += ns.permissions.size();
    sets += ns.permission_sets.size();
    defaults += ns.default_set.has_value() ? 1 : 0;
    EXPECT_TRUE(name == "fs" || ns.permission_sets.empty()) << name;
    EXPECT_FALSE(ns.global_scope_schema.has_value()) << name;
  }
  EXPECT_EQ(namespaces.size(), 13u);
  EXPECT_EQ(definitions, 466u);
  EXPECT_EQ(sets, 151u);
  // Thirteen defaults for thirteen namespaces means each namespace publishes a default set.
  EXPECT_EQ(defaults, 13u);
}

// Each record must sit under its own identifier, and no identifier may name both a definition and
// a set.
TEST(AccessPermissions, RecordsAreWellFormed) {
  for (const auto& [name, ns] : published_namespaces()) {
    SCOPED_TRACE(name);
    for (const auto& [id, def] : ns.permissions) {
      EXPECT_EQ(def.identifier, id);
      EXPECT_FALSE(ns.permission_sets.contains(id)) << id << " is both a definition and a set";
      EXPECT_FALSE(def.scope_deny.has_value()) << id;
      // A command definition's twin exists: allow-x with deny-x.
      if (id.starts_with("allow-") && def.allow_commands.size() == 1 && !def.scope_allow) {
        // "allow-" is six characters, so substr(6) keeps the command part: "allow-set-focus" looks
        // for "deny-set-focus", which must deny the same single command.
        const auto deny = ns.permissions.find("deny-" + id.substr(6));
        ASSERT_NE(deny, ns.permissions.end()) << id;
        EXPECT_EQ(deny->second.deny_commands, def.allow_commands);
      }
    }
    // Published sets carry no description of their own.
    for (const auto& [id, set] : ns.permission_sets) {
      EXPECT_EQ(set.identifier, id);
      EXPECT_TRUE(set.description.empty());
    }
    // The ASSERT ends this namespace's checks at once, since the identifier check below
    // dereferences the default set.
    ASSERT_TRUE(ns.default_set.has_value());
    EXPECT_EQ(ns.default_set->identifier, "default");
  }
}

// Every set and default set resolves: a capability that names them all is accepted.
TEST(AccessPermissions, EveryPublishedSetResolves) {
  // A single capability names "<namespace>:default" and "<namespace>:<set>" for every set, so
  // resolving it fails if any one of them does not resolve.
  json permissions = json::array();
  for (const auto& [name, ns] : published_namespaces()) {
    permissions.push_back(name + ":default");
    for (const auto& [id, set] : ns.permission_sets) permissions.push_back(name + ":" + id);
  }
  const json cap = {{"identifier", "all"}, {"windows", {"w"}}, {"permissions", permissions}};
  const std::string text = cap.dump();
  auto resolved = resolve_capabilities({text});
  ASSERT_TRUE(resolved) << resolved.error().message;
}

// The access table is taken from the program authority, and only namespaces named "core:…" are
// compared with it.
TEST(AccessPermissions, CoreDefaultSetsAllowExactlyTheTableCommands) {
  const auto namespaces = published_namespaces();
  const AccessTable& table = testing_access::program_authority().table();
  std::vector<std::string> core_members;
  for (const auto& [name, ns] : namespaces) {
    if (!name.starts_with("core:")) continue;
    SCOPED_TRACE(name);
    core_members.push_back(name + ":default");
    std::set<std::string> from_default;
    for (const std::string& member : ns.default_set->permissions) {
      const PermissionDef& def = ns.permissions.at(member);
      // A default member granting more or fewer than one command fails here, before its name is
      // checked.
      ASSERT_EQ(def.allow_commands.size(), 1u) << member;
      // The member must be named from its command with underscores turned to hyphens, e.g.
      // "set_title" gives "allow-set-title".
      EXPECT_EQ(member, "allow-" + [&] {
        std::string kebab = def.allow_commands[0];
        for (char& c : kebab) c = c == '_' ? '-' : c;
        return kebab;
      }());
      // substr(5) drops "core:", so "core:window" with "show" becomes the table key
      // "plugin:window|show".
      from_default.insert("plugin:" + name.substr(5) + "|" + def.allow_commands[0]);
    }
    std::set<std::string> in_table;
    const std::string prefix = "plugin:" + name.substr(5) + "|";
    for (const auto& [key, entries] : table.allowed) {
      if (key.starts_with(prefix)) in_table.insert(key);
    }
    // The default set and the table must name the same commands under that prefix, none more and
    // none fewer.
    EXPECT_EQ(from_default, in_table);
  }
  // The "core" namespace defines nothing itself; its default set lists each "core:…:default" in
  // the map's order.
  EXPECT_EQ(namespaces.at("core").default_set->permissions, core_members);
  EXPECT_TRUE(namespaces.at("core").permissions.empty());
}

// Commands that the namespaces publish but the program does not grant.
TEST(AccessPermissions, UngrantedCommandsArePublished) {
  const auto namespaces = published_namespaces();
  // These commands are published with allow and deny definitions even though the access table does
  // not grant them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> published = {
      {"core:window", {"show", "set_focus", "hide", "close", "minimize", "unminimize", "set_position",
                       "set_size", "set_title", "create"}},
      {"core:webview", {"create_webview", "create_webview_window"}},
      {"core:app", {"app_show", "app_hide", "default_window_icon", "set_app_theme"}},
      {"fs", {"size"}},
      {"shell", {"stdin_write"}},
  };
  for (const auto& [name, commands] : published) {
    for (const std::string& command : commands) {
      std::string kebab = command;
      for (char& c : kebab) c = c == '_' ? '-' : c;
      const auto& defs = namespaces.at(name).permissions;
      // The lookup uses the hyphenated name; "default_window_icon" becomes
      // "allow-default-window-icon", which must allow only that command.
      ASSERT_TRUE(defs.contains("allow-" + kebab)) << name << " " << command;
      EXPECT_EQ(defs.at("allow-" + kebab).allow_commands, std::vector<std::string>{command});
      EXPECT_EQ(defs.at("deny-" + kebab).deny_commands, std::vector<std::string>{command});
    }
  }
}

TEST(AccessPermissions, FileSystemScopesCoverEveryPathVariable) {
  const auto fs = published_namespaces().at("fs");
  const std::vector<std::string> variables = {
      "APPCACHE", "APPCONFIG", "APPDATA", "APPLOCALDATA", "APPLOG", "AUDIO", "CACHE", "CONFIG",
      "DATA", "LOCALDATA", "DESKTOP", "DOCUMENT", "DOWNLOAD", "EXE", "FONT", "HOME", "PICTURE",
      "PUBLIC", "RUNTIME", "TEMPLATE", "VIDEO", "RESOURCE", "TEMP"};
  // Each variable is taken by value so it can gain its "$" after its lower-case form is made, e.g.
  // "APPDATA" gives "appdata" and "$APPDATA".
  for (std::string variable : variables) {
    const std::string place = [&] {
      std::string lower = variable;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }();
    variable = "$" + variable;
    SCOPED_TRACE(variable);
    EXPECT_EQ(fs.permissions.at("scope-" + place + "-index").scope_allow,
              (std::vector<json>{{{"path", variable}}}));
    EXPECT_EQ(fs.permissions.at("scope-" + place).scope_allow,
              (std::vector<json>{{{"path", variable}}, {{"path", variable + "/*"}}}));
    EXPECT_EQ(fs.permissions.at("scope-" + place + "-recursive").scope_allow,
              (std::vector<json>{{{"path", variable}}, {{"path", variable + "/**"}}}));
    // The write-recursive set grants both command groups together with the recursive scope, in
    // that order.
    EXPECT_EQ(fs.permission_sets.at("allow-" + place + "-write-recursive").permissions,
              (std::vector<std::string>{"read-all", "write-all", "scope-" + place + "-recursive"}));
  }
}

// The groups together hold the 24 commands that the restore grants, each once; `size` is in none.
TEST(AccessPermissions, FileSystemReadAndWriteGroupsSplitTheCommands) {
  const auto fs = published_namespaces().at("fs");
  // A multiset keeps duplicates, so a command listed in both groups counts twice and fails the
  // check that each appears once.
  std::multiset<std::string> grouped;
  for (const char* group : {"read-all", "write-all"}) {
    for (const std::string& command : fs.permissions.at(group).allow_commands) grouped.insert(command);
  }
  EXPECT_EQ(grouped.size(), 24u);
  for (const std::string& command : grouped) EXPECT_EQ(grouped.count(command), 1u) << command;
  EXPECT_FALSE(grouped.contains("size"));
}

}  // namespace
}  // namespace webshell
