// The access check against the program's table, and the label glob.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_fixture.h"
#include "webshell/access.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing_access::program_authority;

CallerInfo local_page(const std::string& label) { return CallerInfo{true, "webshell://localhost/", label, label}; }

CallerInfo remote_page(const std::string& label) {
  return CallerInfo{false, "https://example.com/index.html", label, label};
}

const json kSidecar = {{"args", true}, {"name", "bin/quillorant-backend"}, {"sidecar", true}};
const json kPkill = {{"args", true}, {"cmd", "/usr/bin/pkill"}, {"name", "pkill_backend"}, {"sidecar", false}};

struct CheckCase {
  const char* name;
  std::string key;
  CallerInfo caller;
  std::string refusal;  // empty: allowed
  std::size_t kept = 0;
  std::vector<ScopeLists> command_scopes = {};
  std::optional<ScopeLists> global = std::nullopt;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.key << " from " << c.caller.window_label; }

std::string acl(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

class AccessCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AccessCheck, DecidesAsTheTableSays) {
  const CheckCase& c = GetParam();
  const AccessDecision decision = program_authority().check(c.key, c.caller);
  EXPECT_EQ(decision.allowed, c.refusal.empty());
  EXPECT_EQ(decision.refusal, c.refusal);
  EXPECT_EQ(decision.kept_entries, c.kept);
  EXPECT_EQ(decision.scopes.command, c.command_scopes);
  EXPECT_EQ(decision.scopes.global, c.global);
}

INSTANTIATE_TEST_SUITE_P(
    Program, AccessCheck,
    ::testing::Values(
        CheckCase{"WindowShowFromMainIsRefused", "plugin:window|show", local_page("main"), acl("plugin:window|show")},
        CheckCase{"WindowSetFocusIsRefused", "plugin:window|set_focus", local_page("main"), acl("plugin:window|set_focus")},
        CheckCase{"VersionFromMain", "plugin:app|version", local_page("main"), "", 2},
        CheckCase{"VersionFromSplash", "plugin:app|version", local_page("splash"), "", 2},
        CheckCase{"VersionFromAnotherWindow", "plugin:app|version", local_page("about"), acl("plugin:app|version")},
        CheckCase{"VersionFromARemotePage", "plugin:app|version", remote_page("main"), acl("plugin:app|version")},
        CheckCase{"FsFromARemotePage", "plugin:fs|write_file", remote_page("main"), acl("plugin:fs|write_file")},
        CheckCase{"CoreCommandKeepsBothEntries", "plugin:window|title", local_page("main"), "", 2},
        CheckCase{"CorePathKeepsThreeEntries", "plugin:path|join", local_page("main"), "", 3},
        // Window "other" is named by no capability, but its web view "main" is named by `restore`.
        CheckCase{"WebViewLabelAloneSuffices", "plugin:app|version", CallerInfo{true, "", "other", "main"}, "", 1},
        CheckCase{"SpawnGetsScopeOne", "plugin:shell|spawn", local_page("main"), "", 1, {ScopeLists{{kSidecar}, {}}}},
        CheckCase{"ExecuteGetsScopeTwo", "plugin:shell|execute", local_page("splash"), "", 1,
                  {ScopeLists{{kSidecar, kPkill}, {}}}},
        CheckCase{"ShellOpenHasNoScope", "plugin:shell|open", local_page("main"), "", 1},
        CheckCase{"StdinWriteIsRefused", "plugin:shell|stdin_write", local_page("main"), acl("plugin:shell|stdin_write")},
        CheckCase{"FsSizeIsRefused", "plugin:fs|size", local_page("main"), acl("plugin:fs|size")},
        CheckCase{"FtruncateGetsTheEmptyFsScope", "plugin:fs|ftruncate", local_page("main"), "", 1, {}, ScopeLists{}},
        CheckCase{"StatGetsBothEntries", "plugin:fs|stat", local_page("main"), "", 2, {}, ScopeLists{}},
        CheckCase{"DialogOpenFromSplash", "plugin:dialog|open", local_page("splash"), "", 2},
        CheckCase{"UnknownKey", "plugin:fs", local_page("main"), acl("plugin:fs")},
        // The application's own commands: for its own pages, from any window, and no others.
        CheckCase{"OwnCommandFromOwnPage", "allow_restore_base", local_page("splash"), ""},
        CheckCase{"OwnCommandFromAnUnlistedWindow", "ql_debug_log", local_page("about"), ""},
        CheckCase{"OwnCommandFromARemotePage", "allow_restore_base", remote_page("splash"),
                  acl("allow_restore_base")},
        CheckCase{"UnknownBareNameFromARemotePage", "no_such", remote_page("main"), acl("no_such")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessCheckRules, ADeniedKeyIsRefusedEvenWhenGranted) {
  const CommandGrant grant{Origin{true, ""}, {"main"}, {}, std::nullopt};
  AccessTable table;
  table.allowed["plugin:fs|stat"] = {grant};
  table.denied["plugin:fs|stat"] = {grant};
  const AccessAuthority authority(table, {});
  const AccessDecision decision = authority.check("plugin:fs|stat", local_page("main"));
  EXPECT_FALSE(decision.allowed);
  EXPECT_EQ(decision.refusal, acl("plugin:fs|stat"));
}

TEST(AccessCheckRules, AGrantWhoseScopeIsMissingDoesNotRunUnscoped) {
  AccessTable table;
  table.allowed["plugin:shell|spawn"] = {CommandGrant{Origin{true, ""}, {"main"}, {}, 7}};
  const AccessAuthority authority(table, {});
  const AccessDecision decision = authority.check("plugin:shell|spawn", local_page("main"));
  EXPECT_FALSE(decision.allowed);
  EXPECT_EQ(decision.refusal, "Command plugin:shell|spawn names the missing scope 7");
}

TEST(AccessCheckRules, RemoteEntriesMatchByAddress) {
  AccessTable table;
  table.allowed["plugin:app|version"] = {CommandGrant{Origin{false, "https://*.example.com/*"}, {"main"}, {}, std::nullopt}};
  const AccessAuthority authority(table, {});
  EXPECT_TRUE(authority.check("plugin:app|version", CallerInfo{false, "https://docs.example.com/a", "main", "main"}).allowed);
  EXPECT_FALSE(authority.check("plugin:app|version", CallerInfo{false, "https://example.org/a", "main", "main"}).allowed);
  // A local page never matches a remote entry.
  EXPECT_FALSE(authority.check("plugin:app|version", local_page("main")).allowed);
}

struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.label; }

class AccessLabelGlob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(AccessLabelGlob, Matches) {
  EXPECT_EQ(label_matches(GetParam().pattern, GetParam().label), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessLabelGlob,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "mainx", false},
                      GlobCase{"main", "mai", false}, GlobCase{"main", "", false},
                      GlobCase{"", "", true}, GlobCase{"*", "", true}, GlobCase{"*", "any", true},
                      GlobCase{"win-*", "win-2", true}, GlobCase{"win-*", "window", false},
                      GlobCase{"*-log-*", "a-log-b-log-c", true}, GlobCase{"a*b*c", "abxbyc", true},
                      GlobCase{"a*b*c", "abxbyd", false}, GlobCase{"m?in", "main", true},
                      GlobCase{"m?in", "min", false}, GlobCase{"w[0-9]", "w7", true},
                      GlobCase{"w[0-9]", "wx", false}, GlobCase{"w[!0-9]", "wx", true},
                      GlobCase{"w[!0-9]", "w7", false}, GlobCase{"w[", "w[", true},
                      GlobCase{"a\\*", "a*", true}, GlobCase{"a\\*", "ab", false}));

}  // namespace
}  // namespace webshell
