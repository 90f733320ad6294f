// A Windows handle closed when it goes out of scope. Included by `_win` files only.
#pragma once

#include <windows.h>

namespace webshell::detail {

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  // INVALID_HANDLE_VALUE (what CreateFile gives on failure) counts as none.
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value(other.value) { other.value = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      value = other.value;
      other.value = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (value) CloseHandle(value);
    value = nullptr;
  }
  explicit operator bool() const { return value != nullptr; }
};

}  // namespace webshell::detail
