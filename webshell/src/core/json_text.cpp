#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>

namespace webshell::detail {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string sci(buffer, end);  // "-1.2345e+02"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point >= length && point <= 16) {
    out = digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out = digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    out = "0." + std::string(-point, '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(point - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return sign + out;
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string type_mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string arg_error(const Command& command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command.name() + "`: " + detail;
}

namespace {

Error absent_key(const Command& command, std::string_view key) {
  return Error{arg_error(command, key,
                         "command " + command.name() + " missing required key " + std::string(key))};
}

}  // namespace

Error missing_arg(const Command& command, std::string_view key) {
  if (!std::holds_alternative<Json>(command.payload())) {
    return Error{arg_error(command, key,
                           "command " + command.name() + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload")};
  }
  return absent_key(command, key);
}

Result<const Json*> arg_value(const Command& command, std::string_view key) {
  const UnreadableArgs& unreadable = command.unreadable();
  if (unreadable.all) return Error{arg_error(command, key, *unreadable.all)};
  if (auto it = unreadable.keys.find(key); it != unreadable.keys.end()) {
    return Error{arg_error(command, key, it->second)};
  }
  const Json* payload = std::get_if<Json>(&command.payload());
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(std::string(key));
  return it == payload->end() ? nullptr : &*it;
}

namespace {

Error mistyped(const Command& command, std::string_view key, const Json& value,
               std::string_view expected) {
  return Error{arg_error(command, key, type_mismatch(value, expected))};
}

Result<std::string> required_text(const Command& command, std::string_view key, const Json* value,
                                  Error absent) {
  if (!value) return absent;
  if (!value->is_string()) return mistyped(command, key, *value, "a string");
  return value->get<std::string>();
}

}  // namespace

Result<std::string> arg_string(const Command& command, std::string_view key) {
  auto value = arg_value(command, key);
  if (!value) return value.error();
  return required_text(command, key, value.value(), missing_arg(command, key));
}

Result<std::string> bytes_arg_string(const Command& command, std::string_view key) {
  const Json& args = command.bytes_args();
  const auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  const Json* value = it == args.end() ? nullptr : &*it;
  return required_text(command, key, value, absent_key(command, key));
}

Result<bool> arg_bool(const Command& command, std::string_view key, bool fallback) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  const Json* value = found.value();
  if (!value || value->is_null()) return fallback;
  if (!value->is_boolean()) return mistyped(command, key, *value, "a boolean");
  return value->get<bool>();
}

Result<std::uint64_t> arg_u64(const Command& command, std::string_view key) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  const Json* value = found.value();
  if (!value) return missing_arg(command, key);
  if (!value->is_number_unsigned()) {
    if (value->is_number_integer()) {
      return Error{arg_error(command, key,
                             "invalid value: " + describe_json(*value) + ", expected u64")};
    }
    return mistyped(command, key, *value, "u64");
  }
  return value->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> arg_optional_u64(const Command& command, std::string_view key) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  if (!found.value() || found.value()->is_null()) return std::optional<std::uint64_t>();
  auto read = arg_u64(command, key);
  if (!read) return read.error();
  return std::optional<std::uint64_t>(read.value());
}

Result<std::optional<std::string>> arg_optional_string(const Command& command,
                                                       std::string_view key) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  const Json* value = found.value();
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return mistyped(command, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::vector<std::string>> arg_strings(const Command& command, std::string_view key,
                                             bool required) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  const Json* value = found.value();
  if (!value || (value->is_null() && !required)) {
    if (required) return missing_arg(command, key);
    return std::vector<std::string>();
  }
  if (!value->is_array()) return mistyped(command, key, *value, "a sequence");
  std::vector<std::string> out;
  for (const Json& item : *value) {
    if (!item.is_string()) return mistyped(command, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> arg_object(const Command& command, std::string_view key) {
  auto found = arg_value(command, key);
  if (!found) return found.error();
  const Json* value = found.value();
  if (!value || value->is_null()) return Json::object();
  if (!value->is_object()) return mistyped(command, key, *value, "a map");
  return *value;
}

Result<bool> field_bool(const Command& command, const Json& object, std::string_view object_key,
                        std::string_view key, bool fallback) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    return Error{arg_error(command, object_key,
                           type_mismatch(*it, "a boolean") + " (in `" + std::string(key) + "`)")};
  }
  return it->get<bool>();
}

Result<std::optional<std::string>> field_string(const Command& command, const Json& object,
                                                std::string_view object_key, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return Error{arg_error(command, object_key,
                           type_mismatch(*it, "a string") + " (in `" + std::string(key) + "`)")};
  }
  return std::optional<std::string>(it->get<std::string>());
}

Outcome not_supported(std::string_view ns, std::string_view name) {
  return Outcome::failure("plugin:" + std::string(ns) + "|" + std::string(name) +
                          " is not supported by this window shell");
}

}  // namespace webshell::detail
