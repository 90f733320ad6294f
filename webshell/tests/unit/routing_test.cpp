// How page calls are routed and answered: the envelope, the access check, plug-ins, the
// application's handler, and the rule that every call is settled exactly once.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace webshell {
namespace {

using test::Grant;

// Records what it is handed and answers with the command name it was given.
class RecordingPlugin : public Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  void handle(Command& command, std::string_view name, const CommandScopes& scopes) override {
    seen_scopes = scopes;
    if (name == "keep") {
      kept = std::make_shared<Command>(std::move(command));
      return;
    }
    if (name == "ignore") return;  // dropped without an answer
    reply_command(command, Outcome::success(std::string(name)));
    reply_command(command, Outcome::success("second answer"));
  }
  static inline CommandScopes seen_scopes;
  static inline std::shared_ptr<Command> kept;
};

bool handler(Command command) {
  if (command.name() == "echo") {
    reply_command(command, Outcome::success(std::get<Json>(command.payload())));
    return true;
  }
  if (command.name() == "fails") {
    reply_command(command, Outcome::failure("it failed"));
    return false;  // an answer given stands even when the handler says it did not handle it
  }
  if (command.name() == "silent") return true;  // handled, never answered
  return false;
}

struct Routing : ::testing::Test {
  testing::TestApp t = [] {
    AppBuilder builder = new_app_builder();
    builder.register_plugin(std::make_unique<RecordingPlugin>());
    builder.set_command_handler(handler);
    ScopeLists scope;
    scope.allow = {Json{{"name", "x"}}};
    return test::make_test_app(
        std::move(builder),
        test::test_manifest(test::grant_table(
            {{"plugin:probe|run", 7}, {"plugin:probe|run", std::nullopt}, {"plugin:probe|keep", {}},
             {"plugin:probe|ignore", {}}, {"plugin:app|version", {}}, {"plugin:nobody|x", {}}},
            {{7, scope}})));
  }();
  void SetUp() override { ASSERT_FALSE(t.ready()); }
};

TEST_F(Routing, BareNamesGoToTheApplicationHandler) {
  auto reply = t.invoke("main", "echo", {{"a", 1}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, (Json{{"a", 1}}));
}

TEST_F(Routing, UnknownNamesAreNotFound) {
  for (const char* name : {"app_ready ", "App_ready", "nothing"}) {
    const auto id = t.send("main", name);
    auto reply = t.reply(id);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, "Command " + std::string(name) + " not found");
    EXPECT_EQ(t.reply_count(id), 1u);
  }
}

TEST_F(Routing, AnAnswerBeforeANotHandledFlagStands) {
  const auto id = t.send("main", "fails");
  EXPECT_EQ(t.reply(id)->value, "it failed");
  EXPECT_EQ(t.reply_count(id), 1u);
}

TEST_F(Routing, AHandledCommandLeftUnansweredIsRejectedOnce) {
  const auto id = t.send("main", "silent");
  auto reply = t.reply(id);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Command silent was dropped without an answer");
  EXPECT_EQ(t.reply_count(id), 1u);
}

TEST_F(Routing, RefusedGuardedCallsCarryTheRefusal) {
  auto reply = t.invoke("main", "plugin:window|show");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Command plugin:window|show not allowed by ACL");
  // A window the table does not name is refused even a granted key.
  WindowConfig other;
  other.label = "other";
  ASSERT_TRUE(create_window(t.app(), other));
  auto foreign = t.invoke("other", "plugin:app|version");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->value, "Command plugin:app|version not allowed by ACL");
  CallerInfo remote = testing::page_caller("main");
  remote.local_origin = false;
  remote.url = "https://example.com/";
  auto refused = t.invoke_as(remote, "plugin:app|version");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value, "Command plugin:app|version not allowed by ACL");
}

TEST_F(Routing, GrantedCallsReachThePluginWithTheirScopes) {
  const auto id = t.send("main", "plugin:probe|run");
  auto reply = t.reply(id);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, "run");
  EXPECT_EQ(t.reply_count(id), 1u);  // the plug-in's second answer is dropped
  ASSERT_EQ(RecordingPlugin::seen_scopes.command.size(), 1u);
  EXPECT_EQ(RecordingPlugin::seen_scopes.command[0].allow, (std::vector<Json>{Json{{"name", "x"}}}));
}

TEST_F(Routing, GrantedCallsToCoreServicesAndMissingNamespaces) {
  auto version = t.invoke("main", "plugin:app|version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->value, "1.0.0");
  auto nobody = t.invoke("main", "plugin:nobody|x");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->value, "Command plugin:nobody|x not found");
}

TEST_F(Routing, PluginsMayAnswerLaterAndDroppedCallsAreRejected) {
  const auto kept = t.send("main", "plugin:probe|keep");
  EXPECT_FALSE(t.reply(kept));
  reply_command(*RecordingPlugin::kept, Outcome::success(42));
  RecordingPlugin::kept.reset();
  EXPECT_EQ(t.reply(kept)->value, 42);
  EXPECT_EQ(t.reply_count(kept), 1u);

  const auto ignored = t.send("main", "plugin:probe|ignore");
  auto reply = t.reply(ignored);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Command plugin:probe|ignore was dropped without an answer");
}

TEST_F(Routing, MalformedEnvelopesAreAnsweredWhenTheyCanBe) {
  t.raw_message("main", "not json");
  t.raw_message("main", "[1,2]");
  t.raw_message("main", R"({"cmd":"echo"})");  // no id: nothing to answer
  EXPECT_TRUE(t.backend().page_messages("main").empty());
  t.raw_message("main", R"({"id":9,"cmd":5})");
  t.raw_message("main", R"({"id":10})");
  auto nine = t.reply(9);
  ASSERT_TRUE(nine);
  EXPECT_FALSE(nine->ok);
  EXPECT_EQ(nine->value, "invalid IPC message: `cmd` must be a command name");
  EXPECT_TRUE(t.reply(10));
  // A missing payload reads as no arguments.
  t.raw_message("main", R"({"id":11,"cmd":"echo"})");
  EXPECT_EQ(t.reply(11)->value, Json::object());
}

TEST_F(Routing, RepliesCarryTheEnvelopeShape) {
  const auto id = t.send("main", "echo", {{"x", "é"}});
  const auto messages = t.backend().page_messages("main");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            (Json{{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", {{"x", "é"}}}}));
}

TEST_F(Routing, ByteCallsGoThroughTheSameCheck) {
  auto refused = t.invoke_bytes("main", "plugin:fs|write_file", {{"path", "/tmp/x"}}, Bytes{1});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value, "Command plugin:fs|write_file not allowed by ACL");
}

TEST(CommandLifetime, MovedCommandsAreAnsweredOnceAndDroppedOnesRejected) {
  testing::TestApp t = test::make_test_app(new_app_builder());
  std::vector<Outcome> answers;
  {
    Command a(t.app(), "x", Json::object(), testing::page_caller("main"),
              [&](Outcome o) { answers.push_back(std::move(o)); });
    Command b(std::move(a));
    EXPECT_TRUE(a.answered());
    EXPECT_FALSE(b.answered());
    reply_command(b, Outcome::success(1));
    reply_command(b, Outcome::success(2));
    Command c(t.app(), "y", Json::object(), testing::page_caller("main"),
              [&](Outcome o) { answers.push_back(std::move(o)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value, 1);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].value, "Command y was dropped without an answer");
}

}  // namespace
}  // namespace webshell
