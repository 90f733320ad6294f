// The results of the fs plug-in's file operations: a value, or the system's error with the step
// that failed.
#pragma once

#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace webshell::detail {

// The error of a link met where it would have to be followed.
std::error_code link_refused();

// An operation's error, with the step that failed when it is not the operation's own name
// ("open" when the file could not be opened for a read or a write), and for an operation on two
// places whether it concerns the second.
struct OsFailure {
  std::error_code code;
  std::string_view step;
  bool second_place = false;
};

template <class T>
class OsResult {
 public:
  OsResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  OsResult(OsFailure failure) : state_(std::in_place_index<1>, failure) {}
  OsResult(std::error_code code) : state_(std::in_place_index<1>, OsFailure{code, {}}) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const OsFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, OsFailure> state_;
};

// Success with no value, or an error.
using OsStatus = OsResult<std::monostate>;

}  // namespace webshell::detail
