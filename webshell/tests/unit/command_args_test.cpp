// Argument texts of page commands, as the pages receive them.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/json_text.h"

namespace webshell {
namespace {

Result<std::string> read_line(const Payload& payload) {
  testing::TestApp t = test::make_test_app(new_app_builder());
  Command command(t.app(), "ql_debug_log", payload, testing::page_caller("main"), [](Outcome) {});
  auto result = read_command_arg(command, "line");
  reply_command(command, Outcome::success());
  return result;
}

struct ArgCase {
  const char* name;
  Json payload;
  const char* error;  // null: the read succeeds with "hello"
};

class ReadCommandArg : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ReadCommandArg, GivesTheTextOrTheReaderFailure) {
  const ArgCase& c = GetParam();
  auto result = read_line(c.payload);
  if (!c.error) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value(), "hello");
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

constexpr const char* kMissing =
    "invalid args `line` for command `ql_debug_log`: command ql_debug_log missing required key line";

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadCommandArg,
    ::testing::Values(
        ArgCase{"string", Json{{"line", "hello"}, {"other", 1}}, nullptr},
        ArgCase{"missing", Json::object(), kMissing},
        ArgCase{"payload_null", Json(nullptr), kMissing},
        ArgCase{"payload_array", Json::array({"line"}), kMissing},
        ArgCase{"payload_string", Json("line"), kMissing},
        ArgCase{"integer", Json{{"line", 5}},
                "invalid args `line` for command `ql_debug_log`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"negative", Json{{"line", -3}},
                "invalid args `line` for command `ql_debug_log`: invalid type: integer `-3`, "
                "expected a string"},
        ArgCase{"float", Json{{"line", 1.5}},
                "invalid args `line` for command `ql_debug_log`: invalid type: floating point "
                "`1.5`, expected a string"},
        ArgCase{"boolean", Json{{"line", true}},
                "invalid args `line` for command `ql_debug_log`: invalid type: boolean `true`, "
                "expected a string"},
        ArgCase{"null", Json{{"line", nullptr}},
                "invalid args `line` for command `ql_debug_log`: invalid type: null, expected a "
                "string"},
        ArgCase{"array", Json{{"line", Json::array({"a"})}},
                "invalid args `line` for command `ql_debug_log`: invalid type: sequence, "
                "expected a string"},
        ArgCase{"object", Json{{"line", Json{{"a", 1}}}},
                "invalid args `line` for command `ql_debug_log`: invalid type: map, expected a "
                "string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadCommandArg, BytesPayloadIsNamed) {
  auto result = read_line(Bytes{1, 2, 3});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "invalid args `line` for command `ql_debug_log`: command ql_debug_log expected a value "
            "for key line but the IPC call used a bytes payload");
}

TEST(FloatText, ReadsLikeTheJsonReader) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},       {5.0, "5.0"},         {-0.25, "-0.25"},  {100.0, "100.0"},
      {1e20, "1e20"},     {1.25e-7, "1.25e-7"}, {0.001, "0.001"},  {123456.789, "123456.789"},
      {1e16, "1e16"},     {1e15, "1000000000000000.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(detail::float_text(value), text) << value;
}

TEST(SemVerText, ParsesAndPrintsTheStandardForm) {
  auto v = SemVer::parse("2.1.0-beta.1+7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v.value().to_string(), "2.1.0-beta.1+7");
  EXPECT_EQ(SemVer::parse("1.0.0").value().to_string(), "1.0.0");
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0+", "a.b.c", "1.0.0-01"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace webshell
