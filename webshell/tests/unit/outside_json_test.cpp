// The one reader of JSON from outside the process: values, the library's reports without their
// exception tags, and the bound on nesting that keeps copying a value off the end of the stack.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/outside_json.h"

namespace webshell::detail {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OutsideJson, ReadsValuesUpToTheDepthBound) {
  auto value = read_outside_json(R"({"a":[1,2.5,"x"],"b":null})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value.value(), (Json{{"a", {1, 2.5, "x"}}, {"b", nullptr}}));
  EXPECT_TRUE(read_outside_json(nested(kMaxJsonDepth)));
}

TEST(OutsideJson, ReportsWhatTheLibraryWouldThrow) {
  struct Case {
    std::string text;
    std::string report;
  };
  for (const Case& c : {
           Case{"1e999", "number overflow parsing '1e999'"},
           Case{R"({"a":[-1e400]})", "number overflow parsing '-1e400'"},
           Case{"x", "parse error at line 1, column 1: syntax error while parsing value - invalid "
                     "literal; last read: 'x'"},
           Case{nested(kMaxJsonDepth + 1), "recursion limit exceeded"},
           Case{nested(100000), "recursion limit exceeded"},
           // Nesting is refused before a value is built, even when the text would not read anyway.
           Case{std::string(100000, '{'), "recursion limit exceeded"},
       }) {
    auto value = read_outside_json(c.text);
    ASSERT_FALSE(value) << c.text.substr(0, 40);
    EXPECT_EQ(value.error().message, c.report);
  }
}

TEST(OutsideJson, CountsNestingOutsideTextsOnly) {
  EXPECT_FALSE(nests_deeper_than(R"(["[[[[", "\"[[[["])", 2));
  EXPECT_TRUE(nests_deeper_than(R"(["\\",[[1]]])", 2)) << "an escaped backslash ends no text";
  EXPECT_FALSE(nests_deeper_than("[][][][]", 1));
  EXPECT_TRUE(nests_deeper_than("[{}]", 1));
  EXPECT_FALSE(nests_deeper_than("]]]][", 1)) << "closers without openers do not count down";
}

TEST(OutsideJson, ReaderReportsLoseOnlyTheTag) {
  EXPECT_EQ(reader_report(std::runtime_error("[json.exception.out_of_range.406] number overflow")),
            "number overflow");
  EXPECT_EQ(reader_report(std::runtime_error("plain [x] text")), "plain [x] text");
}

}  // namespace
}  // namespace webshell::detail
