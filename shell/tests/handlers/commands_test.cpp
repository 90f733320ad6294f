// The command dispatcher: names matched byte for byte, argument texts, answers, debug lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using test::capture_fd;
using test::ready_shell_app;
using webshell::Json;

std::size_t count_calls(webshell::testing::TestApp& app, std::string_view call) {
  const auto calls = app.backend().calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST(Dispatch, LeavesNamesThatDifferInAnyByteToTheWindowShell) {
  auto app = ready_shell_app();
  app.backend().clear_calls();
  test::reset_kill_backend_tree_calls();
  for (const std::string name : {"App_ready", "APP_READY", "app_ready ", " app_ready", "app_read",
                                 "app_readyy", "Ql_debug_log", "kill_backend_tree\n", "clear_backend",
                                 "allow_restore_base2", "install_menu"}) {
    std::string out = capture_fd(1, [&] {
      const auto reply = app.invoke("main", name, {{"line", "x"}, {"dir", "/tmp"}});
      ASSERT_TRUE(reply.has_value()) << name;
      EXPECT_FALSE(reply->ok) << name;
      EXPECT_EQ(reply->value, Json("Command " + name + " not found"));
    });
    EXPECT_EQ(out, "") << name;
  }
  app.run_posted();
  EXPECT_TRUE(app.backend().installed_menus().empty());
  EXPECT_EQ(count_calls(app, "destroy_window splash"), 0u);
  EXPECT_EQ(test::kill_backend_tree_calls(), 0);
}

struct ArgCase {
  std::string label;
  std::optional<Json> payload;  // none: a bytes payload
  std::string detail;
};

std::vector<ArgCase> arg_cases(const std::string& command, const std::string& key) {
  return {
      {"missing key", Json::object({{"other", "x"}}), "command " + command + " missing required key " + key},
      {"not an object", Json::array({"x"}), "command " + command + " missing required key " + key},
      {"number", Json{{key, 5}}, "invalid type: integer `5`, expected a string"},
      {"boolean", Json{{key, true}}, "invalid type: boolean `true`, expected a string"},
      {"null", Json{{key, nullptr}}, "invalid type: null, expected a string"},
      {"array", Json{{key, Json::array({"a"})}}, "invalid type: sequence, expected a string"},
      {"object", Json{{key, Json::object({{"a", "b"}})}}, "invalid type: map, expected a string"},
      {"bytes payload", std::nullopt,
       "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload"},
  };
}

TEST(Dispatch, RefusesATextArgumentThatCannotBeTakenAndRunsNothing) {
  for (const auto& [command, key] : {std::pair<std::string, std::string>{"ql_debug_log", "line"},
                                     std::pair<std::string, std::string>{"allow_restore_base", "dir"}}) {
    for (const ArgCase& c : arg_cases(command, key)) {
      SCOPED_TRACE(command + ": " + c.label);
      auto app = ready_shell_app();
      std::optional<webshell::testing::PageReply> reply;
      const std::string out = capture_fd(1, [&] {
        reply = c.payload
                    ? app.invoke("main", command, *c.payload)
                    : app.invoke_bytes("main", command, Json::object(), webshell::Bytes{1, 2, 3});
      });
      ASSERT_TRUE(reply.has_value());
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(reply->value,
                Json("invalid args `" + key + "` for command `" + command + "`: " + c.detail));
      EXPECT_EQ(out, "");
    }
  }
}

TEST(Dispatch, CommandsWithoutArgumentsIgnoreThePayload) {
  const std::vector<std::optional<Json>> payloads{Json::object(), Json{{"app", "other"}, {"pid", 12}},
                                                  Json::array({1}), Json("text"), std::nullopt};
  for (const std::string command : {"kill_backend_tree", "clear_backend_pid"}) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(command + " " + (payload ? payload->dump() : "bytes"));
      auto app = ready_shell_app();
      test::reset_kill_backend_tree_calls();
      const auto reply = payload ? app.invoke("main", command, *payload)
                                 : app.invoke_bytes("main", command, Json::object(), {9});
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->ok);
      EXPECT_EQ(reply->value, Json(nullptr));
      EXPECT_EQ(test::kill_backend_tree_calls(), command == "kill_backend_tree" ? 1 : 0);
    }
  }
}

TEST(Dispatch, AppReadyAndInstallMenuNowIgnoreThePayload) {
  for (const std::string command : {"app_ready", "install_menu_now"}) {
    auto app = ready_shell_app();
    const auto reply = app.invoke_bytes("main", command, Json{{"app", 1}}, {1});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok) << command;
    EXPECT_EQ(reply->value, Json(nullptr));
    EXPECT_EQ(app.backend().installed_menus().size(), 1u) << command;
  }
}

TEST(Dispatch, InstallMenuNowTwiceLeavesTheSecondMenu) {
  auto app = ready_shell_app();
  ASSERT_TRUE(app.invoke("main", "install_menu_now")->ok);
  ASSERT_TRUE(app.invoke("main", "install_menu_now")->ok);
  const auto installed = app.backend().installed_menus();
  ASSERT_EQ(installed.size(), 2u);
  ASSERT_TRUE(webshell::application_menu(app.app()).has_value());
  EXPECT_EQ(*webshell::application_menu(app.app()), installed[1]);
  EXPECT_EQ(installed[1]->children.size(), 4u);
}

TEST(Dispatch, AFailedMenuInAppReadyRejectsItAndLeavesOtherCommandsWorking) {
  auto app = ready_shell_app();
  app.backend().fail("install_application_menu", "menu bar refused");
  const auto reply = app.invoke("main", "app_ready");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, Json("menu bar refused"));
  const std::string out = capture_fd(1, [&] { EXPECT_TRUE(app.invoke("main", "ql_debug_log", {{"line", "still"}})->ok); });
  EXPECT_EQ(out, "[ql-debug] still\n");
}

TEST(Dispatch, InstallMenuNowAnswersTheMenuError) {
  auto app = ready_shell_app();
  app.backend().fail("new_menu_node:submenu:Help", "no help");
  const auto reply = app.invoke("main", "install_menu_now");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, Json("no help"));
}

TEST(Dispatch, AllowRestoreBaseAnswersNullOrItsErrorText) {
  auto app = ready_shell_app();
  const auto allowed = app.invoke("main", "allow_restore_base", {{"dir", test::absolute_folder("restore")}});
  ASSERT_TRUE(allowed.has_value());
  EXPECT_TRUE(allowed->ok);
  EXPECT_EQ(allowed->value, Json(nullptr));
  const auto refused = app.invoke("main", "allow_restore_base", {{"dir", ""}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  ASSERT_TRUE(refused->value.is_string());
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("fs_scope allow failed: "));
}

// ---- debug lines ---------------------------------------------------------------------------------

TEST(DebugLog, WritesTheTaggedLineExactly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Boot: start", "[ql-debug] Boot: start\n"},
      {"", "[ql-debug] \n"},
      {"  padded  ", "[ql-debug]   padded  \n"},
      {"first\nsecond", "[ql-debug] first\nsecond\n"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6 \\ \"q\" \t", "[ql-debug] Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6 \\ \"q\" \t\n"},
  };
  auto app = ready_shell_app();
  for (const auto& [line, expected] : cases) {
    std::optional<webshell::testing::PageReply> reply;
    const std::string out = capture_fd(1, [&] { reply = app.invoke("main", "ql_debug_log", {{"line", line}}); });
    EXPECT_EQ(out, expected);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, Json(nullptr));
  }
}

TEST(DebugLog, KeepsLinesInTheOrderOfTheCalls) {
  auto app = ready_shell_app();
  const std::string out = capture_fd(1, [&] {
    for (int i = 0; i < 50; ++i) app.invoke("main", "ql_debug_log", {{"line", "Boot: " + std::to_string(i)}});
  });
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "[ql-debug] Boot: " + std::to_string(i) + "\n";
  EXPECT_EQ(out, expected);
}

TEST(DebugLog, DropsTheLineWhenThereIsNoStandardOutput) {
  auto app = ready_shell_app();
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::close(1);
  const auto reply = app.invoke("main", "ql_debug_log", {{"line", "nowhere"}});
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
}

}  // namespace
}  // namespace quillorant
