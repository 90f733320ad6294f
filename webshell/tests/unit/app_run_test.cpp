// The run of an application: first readiness, posted closes and exits, the close veto, the exit
// sequence, menus, the menu-listener list and the tray icon.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace webshell {
namespace {

std::vector<std::string> g_log;

class LoggingPlugin : public Plugin {
 public:
  explicit LoggingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status setup(App&) override {
    g_log.push_back("setup " + name_);
    return {};
  }
  void handle(Command& command, std::string_view, const CommandScopes&) override {
    reply_command(command, Outcome::success());
  }
  void on_run_event(App&, const RunEvent& event) override {
    if (event.is_exit()) g_log.push_back("exit to " + name_);
  }

 private:
  std::string name_;
};

void on_run(App&, RunEvent& event) {
  if (event.kind() == RunEventKind::exit_requested) {
    g_log.push_back("exit requested " + std::to_string(event.exit_code()));
  }
  if (event.is_exit()) g_log.push_back("exit to app " + std::to_string(event.exit_code()));
}

void veto_main(const Window& window, WindowEvent& event) {
  if (event.is_close_requested()) {
    g_log.push_back("close requested " + window.label());
    if (window.label() == "main") prevent_close(event);
  }
}

struct Run : ::testing::Test {
  void SetUp() override { g_log.clear(); }
  static AppBuilder builder() {
    AppBuilder b = new_app_builder();
    b.register_plugin(std::make_unique<LoggingPlugin>("first"));
    b.register_plugin(std::make_unique<LoggingPlugin>("second"));
    b.add_window_event_listener(veto_main);
    return b;
  }
};

TEST_F(Run, ReadinessCreatesDeclaredWindowsHiddenThenRunsTheHook) {
  AppBuilder b = builder();
  b.set_setup_hook([](App& app) -> Status {
    g_log.push_back(get_window(app, "main") ? "hook sees main" : "hook without main");
    return {};
  });
  auto manifest = test::test_manifest();
  WindowConfig later;
  later.label = "later";
  later.create_at_start = false;
  manifest.settings.windows.push_back(later);
  testing::TestApp t = test::make_test_app(std::move(b), std::move(manifest));
  EXPECT_EQ(g_log, (std::vector<std::string>{"setup first", "setup second"}));
  EXPECT_FALSE(t.ready(on_run));
  EXPECT_EQ(t.backend().open_windows(), std::vector<std::string>{"main"});
  EXPECT_FALSE(t.backend().window_state("main")->visible);
  EXPECT_EQ(g_log.back(), "hook sees main");
}

TEST_F(Run, SetupFailuresEndTheRunWithTheirTexts) {
  {
    AppBuilder b = builder();
    b.set_setup_hook([](App&) -> Status { return Error{"tray is gone"}; });
    testing::TestApp t = test::make_test_app(std::move(b));
    EXPECT_EQ(t.ready(on_run),
              "Failed to setup app: error encountered during setup hook: tray is gone");
    EXPECT_TRUE(t.backend().quit_called());
    RunOutcome end = t.finish();
    EXPECT_EQ(end.exit_code, 101);
    EXPECT_EQ(end.setup_failure, "Failed to setup app: error encountered during setup hook: tray is gone");
  }
  {
    AppBuilder b = builder();
    b.set_setup_hook([](App&) -> Status {
      g_log.push_back("hook ran");
      return {};
    });
    testing::TestApp t = test::make_test_app(std::move(b));
    t.backend().fail("create_window:main", "no display");
    EXPECT_EQ(t.ready(on_run), "Failed to setup app: no display");
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "hook ran"), 0);
  }
}

TEST_F(Run, RunApplicationReturnsTheExitCodeAfterTheExitSequence) {
  AppBuilder b = builder();
  b.set_setup_hook([](App& app) -> Status {
    exit_application(app, 3);
    g_log.push_back("hook returned");
    return {};
  });
  auto built = build_application(std::move(b), test::test_manifest(),
                                 std::make_unique<testing::MemoryBackend>());
  ASSERT_TRUE(built);
  RunOutcome end = run_application(*built.value(), on_run);
  EXPECT_EQ(end.exit_code, 3);
  EXPECT_FALSE(end.setup_failure);
  EXPECT_EQ(g_log, (std::vector<std::string>{"setup first", "setup second", "hook returned",
                                             "exit requested 3", "exit to first", "exit to second",
                                             "exit to app 3"}));
}

TEST_F(Run, BuildFailsWhenAPluginCannotSetUp) {
  struct Broken : LoggingPlugin {
    Broken() : LoggingPlugin("broken") {}
    Status setup(App&) override { return Error{"no disk"}; }
  };
  AppBuilder b = new_app_builder();
  b.register_plugin(std::make_unique<Broken>());
  auto built = testing::TestApp::build(std::move(b), test::test_manifest());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "plugin broken failed to set up: no disk");
}

TEST_F(Run, ClosesAndExitsArePostedAndCarriedOutInOrder) {
  testing::TestApp t = test::make_test_app(builder());
  ASSERT_FALSE(t.ready(on_run));
  WindowConfig splash;
  splash.label = "splash";
  ASSERT_TRUE(create_window(t.app(), splash));
  t.backend().clear_calls();

  ASSERT_TRUE(close_window(*get_window(t.app(), "splash")));
  ASSERT_TRUE(close_window(*get_window(t.app(), "main")));
  exit_application(t.app(), 0);
  ASSERT_TRUE(show_window(*get_window(t.app(), "main")));  // at once
  EXPECT_EQ(t.backend().calls(), std::vector<std::string>{"show_window main"});
  EXPECT_TRUE(g_log.empty() || g_log.back() == "setup second");

  t.run_posted();
  EXPECT_EQ(t.backend().calls(),
            (std::vector<std::string>{"show_window main", "destroy_window splash", "quit 0"}));
  EXPECT_EQ(std::vector<std::string>(g_log.end() - 3, g_log.end()),
            (std::vector<std::string>{"close requested splash", "close requested main",
                                      "exit requested 0"}));
  EXPECT_FALSE(get_window(t.app(), "splash"));
  EXPECT_TRUE(get_window(t.app(), "main"));  // vetoed

  RunOutcome end = t.finish();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(std::vector<std::string>(g_log.end() - 3, g_log.end()),
            (std::vector<std::string>{"exit to first", "exit to second", "exit to app 0"}));
}

TEST_F(Run, TheCloseButtonAsksTheListenersFirst) {
  testing::TestApp t = test::make_test_app(builder());
  ASSERT_FALSE(t.ready(on_run));
  t.close_button("main");
  EXPECT_TRUE(get_window(t.app(), "main"));
  EXPECT_EQ(g_log.back(), "close requested main");
  // Operations on a window that has gone fail.
  WindowConfig w;
  w.label = "w";
  ASSERT_TRUE(create_window(t.app(), w));
  Window handle = *get_window(t.app(), "w");
  t.close_button("w");
  EXPECT_FALSE(show_window(handle));
  EXPECT_FALSE(close_window(handle));
  EXPECT_FALSE(create_window(t.app(), test::test_manifest().settings.windows[0]));  // label taken
}

TEST_F(Run, AnExitRequestCanBeVetoed) {
  testing::TestApp t = test::make_test_app(builder());
  ASSERT_FALSE(t.ready([](App&, RunEvent& event) {
    if (event.kind() == RunEventKind::exit_requested) event.prevent_exit();
  }));
  exit_application(t.app(), 5);
  t.run_posted();
  EXPECT_FALSE(t.backend().quit_called());
}

TEST_F(Run, EventsReachEveryListeningPageAndForgetReloadedOnes) {
  testing::TestApp t = test::make_test_app(
      new_app_builder(),
      test::test_manifest(test::grant_table({{"plugin:event|listen", {}},
                                             {"plugin:event|unlisten", {}},
                                             {"plugin:event|emit", {}},
                                             {"plugin:event|emit_to", {}}})));
  ASSERT_FALSE(t.ready());
  EXPECT_TRUE(t.invoke("main", "plugin:event|listen", {{"event", "nav"}, {"handler", 4}})->ok);
  EXPECT_TRUE(t.invoke("main", "plugin:event|listen", {{"event", "nav"}, {"handler", 5}})->ok);
  EXPECT_TRUE(t.invoke("main", "plugin:event|listen", {{"event", "app://quit"}, {"handler", 6}})->ok);
  auto bad = t.invoke("main", "plugin:event|listen", {{"event", "no spaces"}, {"handler", 1}});
  EXPECT_FALSE(bad->ok);
  auto bad_handler = t.invoke("main", "plugin:event|listen", {{"event", "nav"}, {"handler", "1"}});
  EXPECT_EQ(bad_handler->value,
            "invalid args `handler` for command `plugin:event|listen`: invalid type: string "
            "\"1\", expected u64");

  ASSERT_TRUE(emit_event(t.app(), "nav", "queue"));
  EXPECT_EQ(t.backend().handler_payloads("main", 4), std::vector<Json>{"queue"});
  EXPECT_EQ(t.backend().handler_payloads("main", 5), std::vector<Json>{"queue"});
  EXPECT_TRUE(t.backend().handler_payloads("main", 6).empty());

  EXPECT_TRUE(t.invoke("main", "plugin:event|unlisten", {{"event", "nav"}, {"handler", 4}})->ok);
  EXPECT_TRUE(t.invoke("main", "plugin:event|emit", {{"event", "nav"}, {"payload", "about"}})->ok);
  EXPECT_EQ(t.backend().handler_payloads("main", 4).size(), 1u);
  EXPECT_EQ(t.backend().handler_payloads("main", 5).back(), "about");

  EXPECT_TRUE(t.invoke("main", "plugin:event|emit_to",
                       {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                        {"event", "nav"},
                        {"payload", "queue"}})
                  ->ok);
  EXPECT_TRUE(t.invoke("main", "plugin:event|emit_to", {{"target", "splash"}, {"event", "nav"}})->ok);
  EXPECT_EQ(t.backend().handler_payloads("main", 5).back(), "queue");
  EXPECT_EQ(t.backend().handler_payloads("main", 5).size(), 3u);

  page_reset(t.app(), "main");
  ASSERT_TRUE(emit_event(t.app(), "app://quit", nullptr));
  EXPECT_TRUE(t.backend().handler_payloads("main", 6).empty());
}

std::vector<std::string> g_menu_log;
void first_listener(App&, const MenuEvent& e) { g_menu_log.push_back("first " + e.id); }
void second_listener(App&, const MenuEvent& e) { g_menu_log.push_back("second " + e.id); }

TEST_F(Run, EveryMenuChoiceReachesEveryListenerInOrder) {
  g_menu_log.clear();
  testing::TestApp t = test::make_test_app(new_app_builder());
  ASSERT_FALSE(t.ready());
  add_menu_listener(t.app(), first_listener);
  auto open = new_menu_item(t.app(), "open", "Open Quillorant", true, std::nullopt);
  ASSERT_TRUE(open);
  auto tray_menu = build_menu_from_items(t.app(), {open.value()});
  ASSERT_TRUE(tray_menu);
  ASSERT_TRUE(build_tray_icon(t.app(), tray_menu.value(), second_listener, std::nullopt));
  t.choose_menu("open");
  t.choose_menu("queue");
  EXPECT_EQ(g_menu_log, (std::vector<std::string>{"first open", "second open", "first queue",
                                                  "second queue"}));
}

TEST_F(Run, TrayImagesThatCannotServeAreDropped) {
  testing::TestApp t = test::make_test_app(new_app_builder());
  ASSERT_FALSE(t.ready());
  auto menu = new_menu(t.app()).value();
  struct Case {
    Image image;
    bool kept;
  };
  const Case cases[] = {
      {Image{2, 2, std::vector<std::uint8_t>(16, 255)}, true},
      {Image{2, 2, std::vector<std::uint8_t>(15, 255)}, false},
      {Image{0, 0, {}}, false},
      {Image{256, 256, std::vector<std::uint8_t>(256 * 256 * 3)}, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(build_tray_icon(t.app(), menu, nullptr, c.image));
    EXPECT_EQ(t.backend().tray_icons().back().image.has_value(), c.kept);
  }
}

TEST_F(Run, MenusAreBuiltThroughTheBackendAndReplaceEachOther) {
  testing::TestApp t = test::make_test_app(new_app_builder());
  ASSERT_FALSE(t.ready());
  auto build = [&](const std::string& text) -> Result<MenuPtr> {
    auto menu = new_menu(t.app());
    if (!menu) return menu;
    auto sub = new_submenu(t.app(), text, true);
    if (!sub) return sub;
    auto item = new_menu_item(t.app(), "file_quit", "Quit", true, "CmdOrCtrl+Q");
    if (!item) return item;
    if (Status s = append_menu_item(sub.value(), item.value()); !s) return s.error();
    if (Status s = append_menu_item(menu.value(), sub.value()); !s) return s.error();
    return menu;
  };
  auto first = build("File");
  ASSERT_TRUE(first);
  auto replaced = set_application_menu(t.app(), first.value());
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced.value());
  auto second = build("File");
  auto again = set_application_menu(t.app(), second.value());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(application_menu(t.app()), second.value());
  const MenuPtr shown = t.backend().installed_menus().back();
  ASSERT_EQ(shown->children.size(), 1u);
  EXPECT_EQ(shown->children[0]->text, "File");
  EXPECT_EQ(shown->children[0]->children[0]->accelerator, "CmdOrCtrl+Q");

  t.backend().fail("new_menu_node:submenu:Tools", "no menus today");
  auto failed = build("Tools");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no menus today");
  t.backend().fail("install_application_menu", "refused");
  EXPECT_FALSE(set_application_menu(t.app(), build("Help").value()));
  EXPECT_EQ(application_menu(t.app()), second.value());  // the earlier menu stays
  // An item cannot hold entries.
  auto item = new_menu_item(t.app(), "a", "A", true, std::nullopt).value();
  EXPECT_FALSE(append_menu_item(item, new_menu_item(t.app(), "b", "B", true, std::nullopt).value()));
}

TEST_F(Run, ApplicationInformation) {
  auto manifest = test::test_manifest();
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 7);
  manifest.default_window_icon = ImageView{4, 4, pixels};
  testing::TestApp t = test::make_test_app(new_app_builder(), std::move(manifest));
  EXPECT_EQ(package_version(t.app()).to_string(), "1.0.0");
  ASSERT_TRUE(default_window_icon(t.app()));
  EXPECT_EQ(default_window_icon(t.app())->width, 4u);
  EXPECT_EQ(webshell::manifest(t.app()).settings.identity.identifier, "com.quillorant.test");
}

}  // namespace
}  // namespace webshell
