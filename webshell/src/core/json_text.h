// How JSON values are described in argument errors, and the typed argument readers that the
// core services and plug-ins share. The wording follows the common JSON reader texts:
// "invalid type: integer `5`, expected a string".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.h"

namespace webshell::detail {

// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "string \"x\"", "sequence",
// "map".
std::string describe_json(const Json& value);
// "invalid type: <description>, expected <expected>"
std::string type_mismatch(const Json& value, std::string_view expected);
// Shortest text that reads back as the same double, in the reader's style ("1.5", "5.0", "1e20").
std::string float_text(double value);

// The one argument failure text: "invalid args `key` for command `name`: <detail>".
std::string arg_error(const Command& command, std::string_view key, const std::string& detail);
// The failure for an argument that is not there: "command <name> missing required key <key>",
// or, for a byte payload, "command <name> expected a value for key <key> but the IPC call used a
// bytes payload".
Error missing_arg(const Command& command, std::string_view key);

// The value under `key` in a JSON object payload: none when absent (or not an object payload);
// the argument failure with the reader's detail when the page's text there was unreadable.
Result<const Json*> arg_value(const Command& command, std::string_view key);
// A required text argument (read_command_arg).
Result<std::string> arg_string(const Command& command, std::string_view key);
// A required text among the named arguments beside a byte payload.
Result<std::string> bytes_arg_string(const Command& command, std::string_view key);
// Typed readers; an absent optional argument gives `fallback`, a value of the wrong type an error.
Result<bool> arg_bool(const Command& command, std::string_view key, bool fallback);
Result<std::uint64_t> arg_u64(const Command& command, std::string_view key);
Result<std::optional<std::uint64_t>> arg_optional_u64(const Command& command, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Command& command, std::string_view key);
Result<std::vector<std::string>> arg_strings(const Command& command, std::string_view key,
                                             bool required);
// An object argument (absent: an empty object).
Result<Json> arg_object(const Command& command, std::string_view key);
// A field of an object argument, e.g. options.recursive.
Result<bool> field_bool(const Command& command, const Json& object, std::string_view object_key,
                        std::string_view key, bool fallback);
Result<std::optional<std::string>> field_string(const Command& command, const Json& object,
                                                std::string_view object_key, std::string_view key);

// "plugin:<ns>|<name> is not supported by this window shell"
Outcome not_supported(std::string_view ns, std::string_view name);

}  // namespace webshell::detail
