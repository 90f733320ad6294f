// How page calls are routed and answered: the envelope, the access check, plug-ins, the
// application's handler, and the rule that every call is settled exactly once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

std::vector<std::string> g_logged;

bool handler(Command command) {
  if (command.name() == "log") {  // reads its text as the application's debug log does
    auto line = read_command_arg(command, "line");
    if (!line) {
      reply_command(command, Outcome::failure(line.error().message));
    } else {
      g_logged.push_back(line.value());
      reply_command(command, Outcome::success());
    }
    return true;
  }
  if (command.name() == "echo") {
    reply_command(command, Outcome::success(std::get<Json>(command.payload())));
    return true;
  }
  if (command.name() == "fails") {
    reply_command(command, Outcome::failure("it failed"));
    return false;  // an answer given stands even when the handler says it did not handle it
  }
  if (command.name() == "silent") return true;  // handled, never answered
  if (command.name() == "strict") {  // reads its arguments with the library's throwing accessors
    reply_command(command, Outcome::success(std::get<Json>(command.payload()).at("n").get<int>()));
    return true;
  }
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
             {"plugin:probe|ignore", {}}, {"plugin:app|version", {}}, {"plugin:nobody|x", {}},
             {"plugin:path|join", {}}},
            {{7, scope}})));
  }();
  void SetUp() override {
    g_logged.clear();
    ASSERT_FALSE(t.ready());
  }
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

TEST_F(Routing, EnvelopesWithoutANumericIdGetNoAnswer) {
  for (const char* text : {"not json", "[1,2]", R"({"cmd":"echo"})", R"({"id":"7","cmd":"echo"})",
                           R"({"id":"\ud800","cmd":"echo"})", R"("\ud800")", R"({"cmd":"echo",)"}) {
    t.raw_message("main", text);
  }
  EXPECT_TRUE(t.backend().page_messages("main").empty());
}

// Texts that are not valid Unicode (as JSON.stringify writes an unpaired surrogate) must not
// leave a call unanswered: a command that reads such a text fails with the reader's detail, and
// only that command.
struct MalformedCase {
  const char* name;
  std::string envelope;        // with the id 1
  const char* at;              // where in the envelope the reader's detail points
  std::string answer;          // the rejection; "<detail>" stands for the reader's detail
  bool ok = false;
  Json value = nullptr;        // the value of a call that succeeds
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

const std::string kLeading = "lone leading surrogate in hex escape";
const std::string kTrailing = "lone trailing surrogate in hex escape";
const std::string kLineArg = "invalid args `line` for command `log`: ";

std::vector<MalformedCase> malformed_cases() {
  return {
      {"CutInsideAPair", R"({"id":1,"cmd":"log","payload":{"line":"Boot: ab\ud83d"}})", R"(\ud83d)",
       kLineArg + kLeading + "<at>"},
      {"LoneHigh", R"({"id":1,"cmd":"log","payload":{"line":"a\ud800b"}})", R"(\ud800)",
       kLineArg + kLeading + "<at>"},
      {"HighThenNotLow", R"({"id":1,"cmd":"log","payload":{"line":"\ud800\u0041"}})", R"(\ud800)",
       kLineArg + kLeading + "<at>"},
      {"LoneLow", R"({"id":1,"cmd":"log","payload":{"line":"x\udc00"}})", R"(\udc00)",
       kLineArg + kTrailing + "<at>"},
      {"ReversedPair", R"({"id":1,"cmd":"log","payload":{"line":"\ude00\ud83d"}})", R"(\ude00)",
       kLineArg + kTrailing + "<at>"},
      {"BytesThatAreNotUtf8", "{\"id\":1,\"cmd\":\"log\",\"payload\":{\"line\":\"a\xff\"}}", "\xff",
       kLineArg + "invalid UTF-8 in a text<at>"},
      {"InAPayloadKey", R"({"id":1,"cmd":"log","payload":{"li\ud800ne":"x"}})", R"(\ud800)",
       kLineArg + kLeading + "<at>"},
      {"PayloadItselfAText", R"({"id":1,"cmd":"log","payload":"\udfff"})", R"(\udfff)",
       kLineArg + kTrailing + "<at>"},
      {"InTheCommandName", R"({"id":1,"cmd":"lo\ud800g","payload":{"line":"x"}})", R"(\ud800)",
       "invalid IPC message: `cmd` is unreadable: " + kLeading + "<at>"},
      {"InAnEnvelopeKey", R"({"id":1,"c\udc00md":"log","payload":{}})", R"(\udc00)",
       "invalid IPC message: a key is unreadable: " + kTrailing + "<at>"},
      {"UnknownCommand", R"({"id":1,"cmd":"nothing","payload":{"line":"\ud800"}})", nullptr,
       "Command nothing not found"},
      {"CoreServiceArgument", R"({"id":1,"cmd":"plugin:path|join","payload":{"paths":["a","\ud800"]}})",
       R"(\ud800)", "invalid args `paths` for command `plugin:path|join`: " + kLeading + "<at>"},
      // Only the argument that holds the bad text is refused; the command runs on the others.
      {"InAnotherArgument", R"({"id":1,"cmd":"log","payload":{"line":"ok","options":{"\ud800":1}}})",
       nullptr, "", true},
      {"NeverReachesTheCommand", R"({"id":1,"cmd":"echo","payload":{"a":1,"b":["\udc00"]}})", nullptr,
       "", true, Json{{"a", 1}}},
      {"AValidPairReadsAsIs", R"({"id":1,"cmd":"echo","payload":{"s":"\ud83d\ude00"}})", nullptr, "",
       true, Json{{"s", "\xF0\x9F\x98\x80"}}},
  };
}

class MalformedEnvelopes : public Routing, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedEnvelopes, AreAnsweredWhenTheyCanBe) {
  const MalformedCase& c = GetParam();
  t.raw_message("main", c.envelope);
  ASSERT_EQ(t.reply_count(1), 1u) << "the call must be answered exactly once";
  const auto reply = t.reply(1);
  EXPECT_EQ(reply->ok, c.ok) << reply->value;
  if (c.ok) {
    if (!c.value.is_null()) {
      EXPECT_EQ(reply->value, c.value);
    }
    return;
  }
  std::string expected = c.answer;
  if (const auto at = expected.find("<at>"); at != std::string::npos) {
    const auto column = c.envelope.find(c.at);
    ASSERT_NE(column, std::string::npos);
    expected.replace(at, 4, " at line 1 column " + std::to_string(column + 1));
  }
  EXPECT_EQ(reply->value, expected);
  EXPECT_TRUE(g_logged.empty()) << "a refused call must not run";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MalformedEnvelopes, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Routing, EnvelopesThatAreNotJsonAreRefusedWhenTheirIdCanBeRead) {
  t.raw_message("main", R"({"id":12,"cmd":"log","payload":{"line":"\ud800",)");
  t.raw_message("main", R"({"id":13,"cmd":"log","payload":{"line":"a\q"}})");
  for (std::uint64_t id : {12u, 13u}) {
    ASSERT_EQ(t.reply_count(id), 1u) << id;
    const auto reply = t.reply(id);
    EXPECT_FALSE(reply->ok);
    EXPECT_TRUE(reply->value.get<std::string>().starts_with("invalid IPC message: parse error at line 1"))
        << reply->value;
  }
  EXPECT_TRUE(g_logged.empty());
}

// Envelopes that the JSON library cannot hold or copy safely: numbers out of range, nesting far
// past any page's, ids that are not the page's counter. Each is answered exactly once or dropped,
// and the program lives on.
struct HostileCase {
  const char* name;
  std::string envelope;
  std::optional<Json> id;  // the id the answer carries; none: the message is dropped
  bool ok = false;
  std::string answer;      // the refusal, when not ok
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::vector<HostileCase> hostile_cases() {
  const std::string deep = nested(100000);
  const std::string too_deep = "invalid IPC message: recursion limit exceeded";
  return {
      {"PayloadNumberOutOfRange", R"({"id":1,"cmd":"x","payload":1e999})", Json(1), false,
       "invalid IPC message: number overflow parsing '1e999'"},
      {"ArgumentNumberOutOfRange", R"({"id":2,"cmd":"log","payload":{"line":"a","n":-1e400}})",
       Json(2), false, "invalid IPC message: number overflow parsing '-1e400'"},
      {"IdOutOfRange", R"({"id":1e999,"cmd":"log","payload":{"line":"a"}})", std::nullopt, false, ""},
      {"PayloadNestedDeep", R"({"id":3,"cmd":"echo","payload":)" + deep + "}", Json(3), false, too_deep},
      {"ArgumentNestedDeep", R"({"id":4,"cmd":"log","payload":{"line":"a","args":)" + deep + "}}",
       Json(4), false, too_deep},
      {"NestedDeepBeforeTheId", R"({"cmd":"log","payload":)" + deep + R"(,"id":5})", Json(5), false,
       too_deep},
      {"NegativeId", R"({"id":-6,"cmd":"log","payload":{"line":"a"}})", Json(-6), true, ""},
      {"FractionalId", R"({"id":7.5,"cmd":"log","payload":{"line":"a"}})", Json(7.5), true, ""},
      {"HugeId", R"({"id":123456789012345678901234567890,"cmd":"log","payload":{"line":"a"}})",
       Json(1.2345678901234568e29), true, ""},
      {"TextId", R"({"id":"8","cmd":"log","payload":{"line":"a"}})", std::nullopt, false, ""},
      {"HandlerReadsAMissingArgument", R"({"id":9,"cmd":"strict","payload":{}})", Json(9), false,
       "command failed: [json.exception.out_of_range.403] key 'n' not found"},
  };
}

class HostileEnvelopes : public Routing, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileEnvelopes, AreAnsweredOnceOrDropped) {
  const HostileCase& c = GetParam();
  t.raw_message("main", c.envelope);
  const auto messages = t.backend().page_messages("main");
  if (!c.id) {
    EXPECT_TRUE(messages.empty()) << messages.front();
    return;
  }
  ASSERT_EQ(messages.size(), 1u) << "the call must be answered exactly once";
  const Json& reply = messages.front();
  EXPECT_EQ(reply.value("id", Json()), *c.id);
  EXPECT_EQ(reply.value("ok", !c.ok), c.ok) << reply;
  if (!c.ok) {
    EXPECT_EQ(reply.value("value", Json()), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileEnvelopes, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Routing, EnvelopesWithoutACommandNameAreRefused) {
  t.raw_message("main", R"({"id":9,"cmd":5})");
  t.raw_message("main", R"({"id":10})");
  for (std::uint64_t id : {9u, 10u}) {
    ASSERT_EQ(t.reply_count(id), 1u);
    EXPECT_EQ(t.reply(id)->value, "invalid IPC message: `cmd` must be a command name");
  }
  // A missing payload reads as no arguments.
  t.raw_message("main", R"({"id":11,"cmd":"echo"})");
  EXPECT_EQ(t.reply(11)->value, Json::object());
}

TEST_F(Routing, OwnCommandsAreOnlyForTheApplicationsOwnPages) {
  const CallerInfo foreign = testing::foreign_caller("main", "https://example.com/page");
  for (const char* name : {"log", "echo", "nothing"}) {
    auto refused = t.invoke_as(foreign, name, {{"line", "from elsewhere"}});
    ASSERT_TRUE(refused) << name;
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_TRUE(g_logged.empty());
  EXPECT_TRUE(t.invoke("main", "log", {{"line", "ours"}})->ok);
  EXPECT_EQ(g_logged, std::vector<std::string>{"ours"});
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
    // A command replaced by another is let go: it is rejected then, once.
    Command d(t.app(), "z", Json::object(), testing::page_caller("main"),
              [&](Outcome o) { answers.push_back(std::move(o)); });
    d = std::move(b);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].value, "Command z was dropped without an answer");
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].value, 1);
  EXPECT_FALSE(answers[2].ok);
  EXPECT_EQ(answers[2].value, "Command y was dropped without an answer");
}

}  // namespace
}  // namespace webshell
