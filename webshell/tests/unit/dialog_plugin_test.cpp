// The dialog plug-in: the event loop goes on while a dialog is open; picked paths join the scope.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace webshell {
namespace {

// Each test gets a fresh app with the dialog plug-in and grants for the five dialog commands plus
// the app version command, so the version call in the first test works.
struct DialogPlugin : ::testing::Test {
  void SetUp() override {
    AppBuilder builder = new_app_builder();
    builder.register_plugin(make_dialog_plugin());
    app.emplace(test::make_test_app(
        std::move(builder),
        test::test_manifest(test::grant_table({{"plugin:dialog|open", {}},
                                               {"plugin:dialog|save", {}},
                                               {"plugin:dialog|message", {}},
                                               {"plugin:dialog|ask", {}},
                                               {"plugin:dialog|confirm", {}},
                                               {"plugin:app|version", {}}}))));
    // The app is expected not to be ready yet when a test starts.
    ASSERT_FALSE(app->ready());
  }
  std::optional<testing::TestApp> app;
};

TEST_F(DialogPlugin, APickedFolderIsAllowedWithItsDirectContentsOnly) {
  const auto id = app->send("main", "plugin:dialog|open",
                            {{"options", {{"directory", true}, {"title", "Pick"}, {"defaultPath", "D:\\"}}}});
  // An open file dialog holds its reply until the backend answers it, so no reply exists right
  // after the send.
  EXPECT_FALSE(app->reply(id));
  // Other calls are served while the dialog is open.
  EXPECT_EQ(app->invoke("main", "plugin:app|version")->value, "1.0.0");
  ASSERT_EQ(app->backend().file_dialogs().size(), 1u);
  const auto options = app->backend().file_dialogs()[0].options;
  EXPECT_TRUE(options.directory);
  EXPECT_EQ(options.title, "Pick");
  EXPECT_EQ(options.default_path, "D:\\");
  // The dialog is tied to the window that sent the command, here "main".
  EXPECT_EQ(options.parent_window, "main");

  app->backend().answer_file_dialog(std::vector<std::string>{"D:\\Restore"});
  // Answering only posts the result to the event loop; the reply appears after run_posted drains
  // it.
  EXPECT_FALSE(app->reply(id));  // the answer comes through the event loop
  app->run_posted();
  auto reply = app->reply(id);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, "D:\\Restore");
  auto scope = get_file_system_scope(app->app());
  EXPECT_TRUE(scope->is_allowed("D:\\Restore\\a.jpg"));
  // A picked folder is allowed without recursion: "a.jpg" inside it passes, while "a\\b.jpg" one
  // level deeper is refused.
  EXPECT_FALSE(scope->is_allowed("D:\\Restore\\a\\b.jpg"));
}

TEST_F(DialogPlugin, SeveralFilesCancelAndSave) {
  // Answers can be queued before the dialogs open; the three queued answers go to the three
  // dialogs in the order they open: two files, then a cancel, then one save path.
  app->backend().answer_file_dialog(std::vector<std::string>{"/x/a.txt", "/x/b.txt"});
  const auto many = app->send("main", "plugin:dialog|open", {{"options", {{"multiple", true}}}});
  app->backend().answer_file_dialog(std::nullopt);
  const auto cancelled = app->send("main", "plugin:dialog|open", {{"options", Json::object()}});
  app->backend().answer_file_dialog(std::vector<std::string>{"/x/out.txt"});
  const auto saved = app->send("main", "plugin:dialog|save", {{"options", Json::object()}});
  app->run_posted();
  EXPECT_EQ(app->reply(many)->value, (Json{"/x/a.txt", "/x/b.txt"}));
  // A cancelled pick replies null and adds nothing to the scope.
  EXPECT_EQ(app->reply(cancelled)->value, nullptr);
  EXPECT_EQ(app->reply(saved)->value, "/x/out.txt");
  auto scope = get_file_system_scope(app->app());
  EXPECT_TRUE(scope->is_allowed("/x/a.txt"));
  EXPECT_TRUE(scope->is_allowed("/x/out.txt"));
  EXPECT_FALSE(scope->is_allowed("/x/c.txt"));
  // Index 2 is the third dialog recorded, the one opened by the save command.
  EXPECT_TRUE(app->backend().file_dialogs()[2].save);
}

TEST_F(DialogPlugin, MessagesAndConfirmations) {
  const auto message = app->send("main", "plugin:dialog|message", {{"message", "Saved"}, {"title", "Q"}});
  const auto confirm = app->send("main", "plugin:dialog|confirm", {{"message", "Delete?"}});
  const auto ask = app->send("main", "plugin:dialog|ask", {{"message", "Go?"}, {"okLabel", "Yes"}});
  // All three message dialogs are open at once, none answered yet.
  EXPECT_EQ(app->backend().open_dialog_count(), 3u);
  // The answers true, false, true reach message, confirm and ask in opening order.
  app->backend().answer_message_dialog(true);
  app->backend().answer_message_dialog(false);
  app->backend().answer_message_dialog(true);
  app->run_posted();
  // A plain message replies null whatever its answer; confirm and ask reply with the boolean they
  // were given.
  EXPECT_EQ(app->reply(message)->value, nullptr);
  EXPECT_EQ(app->reply(confirm)->value, false);
  EXPECT_EQ(app->reply(ask)->value, true);
  const auto dialogs = app->backend().message_dialogs();
  EXPECT_EQ(dialogs[0].kind, MessageKind::message);
  EXPECT_EQ(dialogs[0].text, "Saved");
  EXPECT_EQ(dialogs[0].title, "Q");
  EXPECT_EQ(dialogs[1].kind, MessageKind::confirm);
  EXPECT_EQ(dialogs[2].ok_label, "Yes");
}

TEST_F(DialogPlugin, BadArgumentsOpenNoDialog) {
  auto no_text = app->invoke("main", "plugin:dialog|confirm", Json::object());
  EXPECT_EQ(no_text->value,
            "invalid args `message` for command `plugin:dialog|confirm`: command "
            "plugin:dialog|confirm missing required key message");
  auto bad_option = app->invoke("main", "plugin:dialog|open", {{"options", {{"directory", 1}}}});
  EXPECT_EQ(bad_option->value,
            "invalid args `options` for command `plugin:dialog|open`: invalid type: integer `1`, "
            "expected a boolean (in `directory`)");
  auto bad_filters = app->invoke("main", "plugin:dialog|open", {{"options", {{"filters", "x"}}}});
  // Filters given as a string are refused; only failure is checked here, not the text.
  EXPECT_FALSE(bad_filters->ok);
  // Argument errors are caught before any dialog opens, so none of the three bad calls opened a
  // message or file dialog.
  EXPECT_EQ(app->backend().open_dialog_count(), 0u);
  EXPECT_TRUE(app->backend().file_dialogs().empty());
}

}  // namespace
}  // namespace webshell
