// The shell-command plug-in on Windows with real child processes: a small program of the tests
// (windows/test_sidecar.cpp) stands in for the sidecar, found beside the program as
// quillorant-backend.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "core/path_text.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

using test::sidecar_scope;

AccessTable shell_table() {
  return test::grant_table({{"plugin:shell|spawn", 1}, {"plugin:shell|execute", 1}, {"plugin:shell|kill", {}}},
                           {{1, sidecar_scope()}});
}

fs::path test_sidecar() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "webshell_test_sidecar.exe";
}

// Whether the process has ended, waiting for it a while.
bool ends_soon(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

struct ShellPluginWindows : ::testing::Test {
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("webshell-shell-win-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(test_sidecar(), folder / "quillorant-backend.exe");
    AppBuilder builder = new_app_builder();
    builder.register_plugin(make_shell_plugin());
    app.emplace(test::make_test_app(std::move(builder), test::test_manifest(shell_table())));
    set_sidecar_directory(app->app(), folder);
    ASSERT_FALSE(app->ready());
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::optional<testing::PageReply> spawn(Json args, Json options = {{"sidecar", true}}) {
    return app->invoke("main", "plugin:shell|spawn",
                       {{"program", "bin/quillorant-backend"}, {"args", args}, {"options", options}, {"handler", 9}});
  }
  std::vector<Json> events() { return app->backend().handler_payloads("main", 9); }
  bool ended() {
    auto all = events();
    return !all.empty() && all.back()["event"] == "terminated";
  }
  DWORD read_pid(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(file);
    DWORD pid = 0;
    in >> pid;
    return pid;
  }

  fs::path folder;
  std::optional<testing::TestApp> app;
};

TEST_F(ShellPluginWindows, ASidecarsLinesEnvironmentAndEndReachThePage) {
  // An argument with blanks, quotes and backslashes arrives as one argument, as it was sent.
  const std::string arg = "one \"two\" C:\\x\\ Ünï";
  auto reply = spawn(Json::array({"lines", arg}), {{"sidecar", true}, {"env", {{"QL_TEST_VALUE", "vé"}}}});
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->value;
  ASSERT_TRUE(app->backend().run_posted_until([&] { return ended(); }));
  auto all = events();
  EXPECT_EQ(all.back(), (Json{{"event", "terminated"}, {"code", 3}, {"signal", nullptr}}));
  std::multiset<std::string> lines;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    lines.insert(all[i]["event"].get<std::string>() + ":" + all[i]["data"].get<std::string>());
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"stdout:out " + arg, "stderr:err vé", "stdout:last"}));
}

TEST_F(ShellPluginWindows, KillEndsTheChildAndWhatItStarted) {
  const fs::path pid_file = folder / "grandchild.txt";
  auto reply = spawn(Json::array({"grandchild", detail::utf8_of(pid_file)}));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->value.dump() : "no reply");
  const DWORD grandchild = read_pid(pid_file);
  ASSERT_NE(grandchild, 0u);
  auto killed = app->invoke("main", "plugin:shell|kill", {{"pid", reply->value.get<int>()}});
  EXPECT_TRUE(killed->ok) << killed->value;
  ASSERT_TRUE(app->backend().run_posted_until([&] { return ended(); }));
  EXPECT_TRUE(ends_soon(grandchild));
  EXPECT_FALSE(app->invoke("main", "plugin:shell|kill", {{"pid", reply->value.get<int>()}})->ok);
}

TEST_F(ShellPluginWindows, TheExitEventEndsEveryChildWithItsTree) {
  const fs::path pid_file = folder / "grandchild.txt";
  auto reply = spawn(Json::array({"grandchild", detail::utf8_of(pid_file)}));
  ASSERT_TRUE(reply && reply->ok);
  const DWORD grandchild = read_pid(pid_file);
  ASSERT_NE(grandchild, 0u);
  exit_application(app->app(), 0);
  RunOutcome end = app->finish();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_TRUE(ends_soon(static_cast<DWORD>(reply->value.get<int>())));
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST_F(ShellPluginWindows, AProgramThatCannotStartIsAClearError) {
  fs::remove(folder / "quillorant-backend.exe");
  auto reply = spawn(Json::array());
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_TRUE(reply->value.get<std::string>().starts_with("failed to start ")) << reply->value;
}

}  // namespace
}  // namespace webshell
