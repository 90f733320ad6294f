// The shell-command plug-in with real child processes: a /bin/sh script stands in for a sidecar.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "plugins/shell_scope.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

using test::sidecar_scope;

AccessTable shell_table() {
  ScopeLists execute = sidecar_scope();
  execute.allow.push_back(
      Json{{"args", true}, {"cmd", "/bin/echo"}, {"name", "echo_it"}, {"sidecar", false}});
  return test::grant_table({{"plugin:shell|spawn", 1},
                            {"plugin:shell|execute", 2},
                            {"plugin:shell|kill", {}},
                            {"plugin:shell|open", {}},
                            {"plugin:shell|stdin_write", {}}},
                           {{1, sidecar_scope()}, {2, execute}});
}

bool process_gone(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct ShellPlugin : ::testing::Test {
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("webshell-shell-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    AppBuilder builder = new_app_builder();
    builder.register_plugin(make_shell_plugin());
    app.emplace(test::make_test_app(std::move(builder), test::test_manifest(shell_table())));
    set_sidecar_directory(app->app(), folder);
    ASSERT_FALSE(app->ready());
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(folder);
  }
  void sidecar(const std::string& body) {
    const fs::path script = folder / "quillorant-backend";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::optional<testing::PageReply> spawn(Json args = Json::array(), Json options = {{"sidecar", true}},
                                          std::string program = "bin/quillorant-backend") {
    return app->invoke("main", "plugin:shell|spawn",
                       {{"program", program}, {"args", args}, {"options", options}, {"handler", 9}});
  }
  std::vector<Json> events() { return app->backend().handler_payloads("main", 9); }
  bool ended() {
    auto all = events();
    return !all.empty() && all.back()["event"] == "terminated";
  }

  fs::path folder;
  std::optional<testing::TestApp> app;
};

TEST_F(ShellPlugin, ASidecarsLinesAndEndReachThePage) {
  sidecar("echo \"out $1\"\necho \"err $QL_TEST_VALUE\" >&2\nprintf 'last'\nexit 3");
  auto reply = spawn(Json::array({"one"}), {{"sidecar", true}, {"env", {{"QL_TEST_VALUE", "v"}}}});
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->value;
  EXPECT_TRUE(reply->value.is_number_integer());
  ASSERT_TRUE(app->backend().run_posted_until([&] { return ended(); }));
  auto all = events();
  EXPECT_EQ(all.back(), (Json{{"event", "terminated"}, {"code", 3}, {"signal", nullptr}}));
  std::multiset<std::string> lines;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    lines.insert(all[i]["event"].get<std::string>() + ":" + all[i]["data"].get<std::string>());
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"stdout:out one", "stderr:err v", "stdout:last"}));
}

TEST_F(ShellPlugin, KillEndsOnlyItsOwnChildren) {
  sidecar("exec sleep 30");
  auto reply = spawn();
  ASSERT_TRUE(reply && reply->ok);
  const int pid = reply->value.get<int>();
  auto foreign = app->invoke("main", "plugin:shell|kill", {{"pid", 1}});
  EXPECT_FALSE(foreign->ok);
  EXPECT_EQ(foreign->value, "no running child process with pid 1 was started by the shell plug-in");
  auto killed = app->invoke("main", "plugin:shell|kill", {{"pid", pid}});
  EXPECT_TRUE(killed->ok) << killed->value;
  ASSERT_TRUE(app->backend().run_posted_until([&] { return ended(); }));
  EXPECT_EQ(events().back(), (Json{{"event", "terminated"}, {"code", nullptr}, {"signal", SIGKILL}}));
  EXPECT_FALSE(app->invoke("main", "plugin:shell|kill", {{"pid", pid}})->ok);
}

TEST_F(ShellPlugin, TheExitEventEndsEveryChild) {
  sidecar("sleep 30 & wait");
  auto reply = spawn();
  ASSERT_TRUE(reply && reply->ok);
  const int pid = reply->value.get<int>();
  exit_application(app->app(), 0);
  RunOutcome end = app->finish();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ShellPlugin, ExecuteRunsToTheEndAndGathersOutput) {
  sidecar("echo a\necho b\necho c >&2");
  const auto id = app->send("main", "plugin:shell|execute",
                            {{"program", "bin/quillorant-backend"}, {"args", Json::array()},
                             {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(app->backend().run_posted_until([&] { return app->reply(id).has_value(); }));
  auto reply = app->reply(id);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, (Json{{"code", 0}, {"signal", nullptr}, {"stdout", "a\nb\n"}, {"stderr", "c\n"}}));

  const auto plain = app->send("main", "plugin:shell|execute",
                               {{"program", "echo_it"}, {"args", {"x", "y"}}, {"options", Json::object()}});
  ASSERT_TRUE(app->backend().run_posted_until([&] { return app->reply(plain).has_value(); }));
  EXPECT_EQ(app->reply(plain)->value["stdout"], "x y\n");
}

TEST_F(ShellPlugin, RefusalsNameTheProgramAndStartNothing) {
  sidecar("touch started");
  struct Case {
    const char* command;
    Json payload;
    const char* error;
  };
  const Case cases[] = {
      {"spawn", {{"program", "bin/other"}, {"options", {{"sidecar", true}}}, {"handler", 1}},
       "sidecar bin/other is not one of the application's external binaries"},
      {"spawn", {{"program", "bin/quillorant-backend.exe"}, {"options", {{"sidecar", true}}}, {"handler", 1}},
       "program not found in the shell scope: bin/quillorant-backend.exe"},
      {"spawn", {{"program", "bin/quillorant-backend"}, {"options", {{"sidecar", false}}}, {"handler", 1}},
       "program bin/quillorant-backend is a sidecar in the shell scope; start it as one"},
      {"spawn", {{"program", "echo_it"}, {"options", Json::object()}, {"handler", 1}},
       "program not found in the shell scope: echo_it"},
      {"execute", {{"program", "echo_it"}, {"options", {{"sidecar", true}}}},
       "sidecar echo_it is not one of the application's external binaries"},
      {"spawn", {{"program", "bin/quillorant-backend"}, {"options", {{"sidecar", true}}}},
       "invalid args `handler` for command `plugin:shell|spawn`: command plugin:shell|spawn missing required key handler"},
      {"spawn", {{"program", "bin/quillorant-backend"}, {"args", "x"}, {"handler", 1}},
       "invalid args `args` for command `plugin:shell|spawn`: invalid type: string \"x\", expected a sequence"},
      {"spawn", {{"args", Json::array()}, {"handler", 1}},
       "invalid args `program` for command `plugin:shell|spawn`: command plugin:shell|spawn missing required key program"},
      {"stdin_write", {{"pid", 1}}, "plugin:shell|stdin_write is not supported by this window shell"},
  };
  for (const Case& c : cases) {
    auto reply = app->invoke("main", std::string("plugin:shell|") + c.command, c.payload);
    ASSERT_TRUE(reply) << c.error;
    EXPECT_FALSE(reply->ok) << c.error;
    EXPECT_EQ(reply->value, c.error);
  }
  app->run_posted();
  EXPECT_FALSE(fs::exists(fs::current_path() / "started"));
  EXPECT_FALSE(fs::exists(folder / "started"));
}

// Variables that change what code a program loads, and working folders that are not folders, are
// refused before anything starts, for sidecars and plain programs, by spawn and by execute.
TEST_F(ShellPlugin, LoaderVariablesAndBadWorkingFoldersAreRefused) {
  sidecar("touch \"" + (folder / "started").string() + "\"");
  std::ofstream(folder / "a-file") << "x";
  const std::string loader = " is refused: variables beginning with LD_ or DYLD_ change what code a program loads";
  auto cwd_refused = [](const std::string& cwd) {
    return "the working folder `" + cwd + "` is refused: it must be an existing absolute folder";
  };
  struct Case {
    const char* command;
    const char* program;
    Json options;
    std::string error;
  };
  const std::string file = (folder / "a-file").string();
  const Case cases[] = {
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"LD_PRELOAD", "/tmp/x.so"}}}},
       "the environment variable LD_PRELOAD" + loader},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"ld_preload", "/tmp/x.so"}}}},
       "the environment variable ld_preload" + loader},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"Ld_Library_Path", "/tmp"}}}},
       "the environment variable Ld_Library_Path" + loader},
      {"spawn", "bin/quillorant-backend",
       {{"sidecar", true}, {"env", {{"A", "1"}, {"DYLD_INSERT_LIBRARIES", "/tmp/x.dylib"}}}},
       "the environment variable DYLD_INSERT_LIBRARIES" + loader},
      {"execute", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"dyld_library_path", "/tmp"}}}},
       "the environment variable dyld_library_path" + loader},
      {"execute", "echo_it", {{"env", {{"LD_AUDIT", "/tmp/x.so"}}}}, "the environment variable LD_AUDIT" + loader},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"", "x"}}}},
       "the environment variable name `` is not a variable name"},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"env", {{"A=LD_PRELOAD", "x"}}}},
       "the environment variable name `A=LD_PRELOAD` is not a variable name"},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"cwd", "relative/folder"}},
       cwd_refused("relative/folder")},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"cwd", ""}}, cwd_refused("")},
      {"spawn", "bin/quillorant-backend", {{"sidecar", true}, {"cwd", "/no/such/folder"}},
       cwd_refused("/no/such/folder")},
      {"execute", "echo_it", {{"cwd", file}}, cwd_refused(file)},
  };
  for (const Case& c : cases) {
    Json payload = {{"program", c.program}, {"args", Json::array()}, {"options", c.options}, {"handler", 9}};
    auto reply = app->invoke("main", std::string("plugin:shell|") + c.command, payload);
    ASSERT_TRUE(reply) << c.error;
    EXPECT_FALSE(reply->ok) << c.error;
    EXPECT_EQ(reply->value, c.error);
  }
  app->run_posted();
  EXPECT_FALSE(fs::exists(folder / "started"));
}

// What the pages send today still starts the program: their own variables and a real folder.
TEST_F(ShellPlugin, OrdinaryVariablesAndAFolderReachTheProgram) {
  sidecar("echo \"$ADMIN_BASE_URL $OLD_LD_PATH $PWD\"");
  const Json options = {{"sidecar", true},
                        {"cwd", folder.string()},
                        {"env", {{"ADMIN_BASE_URL", "http://127.0.0.1:9"}, {"OLD_LD_PATH", "kept"}}}};
  const auto id = app->send("main", "plugin:shell|execute",
                            {{"program", "bin/quillorant-backend"}, {"args", Json::array()}, {"options", options}});
  ASSERT_TRUE(app->backend().run_posted_until([&] { return app->reply(id).has_value(); }));
  const auto reply = app->reply(id);
  ASSERT_TRUE(reply->ok) << reply->value;
  EXPECT_EQ(reply->value["stdout"], "http://127.0.0.1:9 kept " + folder.string() + "\n");
}

TEST_F(ShellPlugin, AMissingSidecarIsAnErrorOfTheStart) {
  auto reply = spawn();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "failed to start " + (folder / "quillorant-backend").string() +
                              ": No such file or directory (os error 2)");
}

TEST_F(ShellPlugin, OpenTakesOnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quillorant.example/download", true}, {"http://x.example", true},
      {"mailto:help@quillorant.example", true},      {"tel:+15551234", true},
      {"HTTPS://X.EXAMPLE", true},                   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},                {"ftp://x.example", false},
      {"https://x.example/\nfile:", false},          {"", false},
  };
  for (const auto& [url, ok] : cases) {
    auto reply = app->invoke("main", "plugin:shell|open", {{"url", url}});
    ASSERT_TRUE(reply) << url;
    EXPECT_EQ(reply->ok, ok) << url;
    if (!ok) {
      EXPECT_EQ(reply->value, std::string("refused to open ") + url +
                                  ": only http, https, mailto and tel addresses are opened");
    }
  }
  EXPECT_EQ(app->backend().opened_urls().size(), 5u);
  app->backend().fail("open_external", "no browser");
  EXPECT_EQ(app->invoke("main", "plugin:shell|open", {{"url", "https://x"}})->value, "no browser");
}

TEST(ShellScope, ArgumentRulesAndDenials) {
  CommandScopes scopes;
  ScopeLists lists;
  lists.allow = {Json{{"name", "fixed"}, {"cmd", "/bin/true"}, {"args", {"-v", {{"validator", "[0-9]+"}}}}},
                 Json{{"name", "none"}, {"cmd", "/bin/true"}}};
  lists.deny = {Json{{"name", "blocked"}}};
  scopes.command.push_back(lists);
  EXPECT_TRUE(detail::scoped_program(scopes, "fixed", false, {"-v", "12"}));
  EXPECT_FALSE(detail::scoped_program(scopes, "fixed", false, {"-v", "x"}));
  EXPECT_FALSE(detail::scoped_program(scopes, "fixed", false, {"-v"}));
  EXPECT_TRUE(detail::scoped_program(scopes, "none", false, {}));
  EXPECT_FALSE(detail::scoped_program(scopes, "none", false, {"x"}));
  EXPECT_EQ(detail::scoped_program(scopes, "blocked", false, {}).error().message,
            "program blocked is denied by the shell scope");
  EXPECT_EQ(detail::scoped_program(scopes, "none", false, {}).value(), "/bin/true");
  EXPECT_EQ(detail::external_binary({"bin/quillorant-backend"}, "bin/quillorant-backend.exe").value(),
            "bin/quillorant-backend");
  EXPECT_FALSE(detail::external_binary({"bin/quillorant-backend"}, "bin/quillorant"));
}

}  // namespace
}  // namespace webshell
