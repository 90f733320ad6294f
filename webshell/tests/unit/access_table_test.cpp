// The access table resolved from the program's capability files, and resolution errors.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_fixture.h"
#include "webshell/capabilities.h"

namespace webshell {

void PrintTo(const CommandGrant& grant, std::ostream* os) {
  *os << (grant.origin.local ? "local" : "remote " + grant.origin.url_pattern) << " windows=[";
  for (const auto& w : grant.windows) *os << w << ' ';
  *os << "] webviews=[";
  for (const auto& w : grant.webviews) *os << w << ' ';
  *os << "] scope=" << (grant.scope_id ? std::to_string(*grant.scope_id) : "none");
}

namespace {

using nlohmann::json;
using testing_access::program_authority;

const CommandGrant kMain{Origin{true, ""}, {"main", "splash"}, {}, std::nullopt};
const CommandGrant kRestore{Origin{true, ""}, {"main", "splash"}, {"main", "splash"}, std::nullopt};

CommandGrant main_scoped(std::uint64_t id) {
  CommandGrant grant = kMain;
  grant.scope_id = id;
  return grant;
}

const std::vector<CommandGrant> kCore = {kMain, kRestore};

// The commands that a published permission, or every member of a published set, allows.
std::vector<std::string> allowed_by(const NamespaceManifest& ns, const std::vector<std::string>& ids) {
  std::vector<std::string> commands;
  for (const std::string& id : ids) {
    const PermissionDef& def = ns.permissions.at(id);
    commands.insert(commands.end(), def.allow_commands.begin(), def.allow_commands.end());
  }
  return commands;
}

// What the two capability files grant, in terms of the permissions that the core services and
// the plug-ins publish: `main` the core default sets and four shell commands, `restore` the core
// default sets with the paths once more, the dialog defaults with `open` once more, file reading
// and writing with `stat` and `mkdir` once more.
std::map<std::string, std::vector<CommandGrant>> expected_entries() {
  const auto namespaces = published_namespaces();
  std::map<std::string, std::vector<CommandGrant>> expected;
  auto grant = [&](const std::string& ns, const std::vector<std::string>& commands,
                   const std::vector<CommandGrant>& entries) {
    for (const std::string& command : commands) expected["plugin:" + ns + "|" + command] = entries;
  };
  for (const std::string& member : namespaces.at("core").default_set->permissions) {
    const std::string ns = member.substr(0, member.rfind(':'));  // "core:path"
    const std::string short_name = ns.substr(5);                 // "path"
    grant(short_name, allowed_by(namespaces.at(ns), namespaces.at(ns).default_set->permissions),
          short_name == "path" ? std::vector<CommandGrant>{kMain, kRestore, kRestore} : kCore);
  }
  const NamespaceManifest& dialog = namespaces.at("dialog");
  grant("dialog", allowed_by(dialog, dialog.default_set->permissions), {kRestore});
  grant("dialog", {"open"}, {kRestore, kRestore});
  grant("fs", allowed_by(namespaces.at("fs"), {"read-all", "write-all"}), {kRestore});
  grant("fs", {"mkdir", "stat"}, {kRestore, kRestore});
  grant("shell", {"spawn"}, {main_scoped(1)});
  grant("shell", {"execute"}, {main_scoped(2)});
  grant("shell", {"kill", "open"}, {kMain});
  return expected;
}

TEST(AccessTable, EveryKeyHasExactlyItsEntriesMainBeforeRestore) {
  const AccessTable& table = program_authority().table();
  const auto expected = expected_entries();
  for (const auto& [key, entries] : expected) {
    SCOPED_TRACE(key);
    const auto found = table.allowed.find(key);
    ASSERT_NE(found, table.allowed.end());
    EXPECT_EQ(found->second, entries);
  }
  for (const auto& [key, entries] : table.allowed) {
    EXPECT_TRUE(expected.contains(key)) << "unexpected key " << key;
  }
}

TEST(AccessTable, HoldsHundredNineteenKeysWithTwoHundredSixteenEntries) {
  const AccessTable& table = program_authority().table();
  std::size_t entries = 0;
  for (const auto& [key, list] : table.allowed) entries += list.size();
  EXPECT_EQ(table.allowed.size(), 119u);
  EXPECT_EQ(entries, 216u);
  EXPECT_TRUE(table.denied.empty());
}

TEST(AccessTable, CommandScopesAreTheSidecarAndThePkillEntries) {
  const AccessTable& table = program_authority().table();
  const json sidecar = {{"args", true}, {"name", "bin/quillorant-backend"}, {"sidecar", true}};
  const json pkill = {{"args", true}, {"cmd", "/usr/bin/pkill"}, {"name", "pkill_backend"}, {"sidecar", false}};
  const std::map<std::uint64_t, ScopeLists> expected = {
      {1, ScopeLists{{sidecar}, {}}},
      {2, ScopeLists{{sidecar, pkill}, {}}},
  };
  EXPECT_EQ(table.command_scopes, expected);
  // Keys in sorted order, as the plug-in and any dump of the table see them.
  EXPECT_EQ(table.command_scopes.at(2).allow[1].dump(),
            R"({"args":true,"cmd":"/usr/bin/pkill","name":"pkill_backend","sidecar":false})");
}

TEST(AccessTable, OnlyTheFileSystemHasAGlobalScopeAndItIsEmpty) {
  const AccessTable& table = program_authority().table();
  const std::map<std::string, ScopeLists> expected = {{"fs", ScopeLists{}}};
  EXPECT_EQ(table.global_scopes, expected);
}

TEST(AccessTable, CarriesTheThirteenPublishedNamespaces) {
  const auto& namespaces = program_authority().namespaces();
  std::vector<std::string> names;
  for (const auto& [name, ns] : namespaces) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window", "dialog", "fs", "shell"}));
}

// Small capability texts for the resolution rules the program's own files do not reach.
std::string capability(const std::string& id, const std::string& permissions,
                       const std::string& extra = "") {
  return R"({"identifier": ")" + id + R"(", "windows": ["w"], )" + extra + R"("permissions": [)" +
         permissions + "]}";
}

TEST(AccessResolution, ScopesFromDefinitionsBecomeCommandScopesAndBareScopesGoGlobal) {
  const std::string a = capability("a", R"("fs:allow-appdata-read", "fs:scope-temp-recursive",
      {"identifier": "fs:allow-exists", "deny": [{"path": "$HOME/secret"}]}, "fs:deny-size")");
  auto resolved = resolve_capabilities({a});
  ASSERT_TRUE(resolved) << resolved.error().message;
  const AccessTable& table = resolved.value().table();

  // allow-appdata-read: read-all over "$APPDATA", "$APPDATA/*", under scope 1.
  const ScopeLists appdata{{json{{"path", "$APPDATA"}}, json{{"path", "$APPDATA/*"}}}, {}};
  EXPECT_EQ(table.command_scopes.at(1), appdata);
  ASSERT_TRUE(table.allowed.contains("plugin:fs|read_text_file"));
  EXPECT_EQ(table.allowed.at("plugin:fs|read_text_file").at(0).scope_id, 1u);
  EXPECT_FALSE(table.allowed.contains("plugin:fs|write_file"));

  // The inline deny entry refines allow-exists only.
  EXPECT_EQ(table.command_scopes.at(2), (ScopeLists{{}, {json{{"path", "$HOME/secret"}}}}));
  ASSERT_EQ(table.allowed.at("plugin:fs|exists").size(), 2u);
  EXPECT_EQ(table.allowed.at("plugin:fs|exists").at(1).scope_id, 2u);

  const ScopeLists temp{{json{{"path", "$TEMP"}}, json{{"path", "$TEMP/**"}}}, {}};
  EXPECT_EQ(table.global_scopes.at("fs"), temp);

  ASSERT_TRUE(table.denied.contains("plugin:fs|size"));
  EXPECT_EQ(table.denied.at("plugin:fs|size").size(), 1u);
}

TEST(AccessResolution, RemoteAddressesGiveRemoteEntries) {
  const std::string a = capability("a", R"("core:app:allow-version")",
                                   R"("local": false, "remote": ["https://*.example.com/*"], )");
  auto resolved = resolve_capabilities({a});
  ASSERT_TRUE(resolved) << resolved.error().message;
  const auto& entries = resolved.value().table().allowed.at("plugin:app|version");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].origin, (Origin{false, "https://*.example.com/*"}));
}

struct BadCapability {
  const char* name;
  std::string text;
  std::string error;  // a part of the error text
};

void PrintTo(const BadCapability& c, std::ostream* os) { *os << c.name; }

class AccessResolutionErrors : public ::testing::TestWithParam<BadCapability> {};

TEST_P(AccessResolutionErrors, AreRefusedWithAClearText) {
  const std::string good = capability("good", R"("core:default")");
  auto resolved = resolve_capabilities({good, GetParam().text});
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message.find(GetParam().error), std::string::npos)
      << resolved.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessResolutionErrors,
    ::testing::Values(
        BadCapability{"NotJson", R"({"identifier": "x", "windows": ["main"],)", "capability file 2 is not valid JSON"},
        BadCapability{"NumberOutOfRange",
                      capability("x", R"({"identifier": "shell:allow-spawn", "allow": [{"name": "a", "args": 1e999}]})"),
                      "capability file 2 is not valid JSON: number overflow parsing '1e999'"},
        BadCapability{"NestedTooDeep",
                      capability("x", R"({"identifier": "shell:allow-spawn", "allow": [{"args": )" +
                                          std::string(100000, '[') + std::string(100000, ']') + "}]}"),
                      "capability file 2 is not valid JSON: recursion limit exceeded"},
        BadCapability{"NotAnObject", "[]", "capability file 2: a capability must be a JSON object"},
        BadCapability{"NoIdentifier", R"({"windows": ["main"], "permissions": []})", "\"identifier\" must be a non-empty text"},
        BadCapability{"UnknownPermission", capability("x", R"("fs:allow-size-of")"),
                      "capability \"x\": unknown permission \"fs:allow-size-of\""},
        BadCapability{"UnknownNamespace", capability("x", R"("clipboard:allow-read")"),
                      "unknown permission \"clipboard:allow-read\""},
        BadCapability{"NoNamespace", capability("x", R"("allow-version")"), "names no namespace"},
        BadCapability{"PermissionNotText", capability("x", "42"), "a permission must be a text or an object"},
        BadCapability{"ScopeNotList", capability("x", R"({"identifier": "shell:allow-spawn", "allow": {"name": "a"}})"),
                      "\"allow\" must be a list of scope entries"},
        BadCapability{"UnknownField", R"({"identifier": "x", "windows": ["main"], "permisions": []})",
                      "unknown field \"permisions\""},
        BadCapability{"NoWindow", R"({"identifier": "x", "permissions": []})", "names no window and no web view"},
        BadCapability{"NoOrigin", capability("x", "", R"("local": false, )"), "applies to no page"},
        BadCapability{"WindowsNotTexts", R"({"identifier": "x", "windows": [1], "permissions": []})",
                      "\"windows\" must be a list of texts"},
        BadCapability{"Twice", capability("good", R"("core:default")"), "capability \"good\" is defined twice"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webshell
