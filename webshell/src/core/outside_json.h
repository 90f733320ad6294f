// Every JSON text from outside the process is read here: a page's call envelope, a byte socket's
// text message, a capability file. No library exception leaves (it throws a number out of range
// even when asked for a discarded value instead, as soon as exceptions are on), and nesting is
// bounded before a value is built, since copying and comparing a value recurse once per level.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "webshell/manifest.h"
#include "webshell/result.h"

namespace webshell::detail {

// Deeper than any call a page of ours makes; the same limit as the common JSON readers'.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The value of `text`, or the reader's own report without its exception tag: "syntax error while
// parsing value - invalid literal; last read: 'x'", "number overflow parsing '1e999'",
// "recursion limit exceeded".
Result<Json> read_outside_json(std::string_view text);

// Whether the arrays and objects of `text` nest deeper than `limit`, counted outside strings.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// The library's report of `error` without its "[json.exception.…] " tag.
std::string reader_report(const std::exception& error);

}  // namespace webshell::detail
