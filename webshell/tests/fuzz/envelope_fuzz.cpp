// A page's call envelope, as any script in the page can write it. The reader never throws, never
// hands on a payload nested deeper than the bound (copying one recurses once per level), and a
// call it reads in full reads the same again from its own encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/envelope.h"
#include "core/outside_json.h"

namespace {

using webshell::Json;
using webshell::detail::Envelope;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Levels of arrays and objects in `value`, counted without recursion.
std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [item, depth] = open.back();
    open.pop_back();
    if (!item->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Json& child : *item) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

Envelope read(std::string_view text) {
  try {
    return webshell::detail::read_envelope(text);
  } catch (...) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Envelope envelope = read(text);
  if (!envelope.id) {
    check(!envelope.refusal);
    return 0;
  }
  check(envelope.id->is_number());
  if (envelope.refusal) return 0;
  check(!envelope.cmd.empty());
  // Within the envelope object, the payload has one level less than the text may have.
  check(depth_of(envelope.payload) < webshell::detail::kMaxJsonDepth);
  if (envelope.unreadable.all || !envelope.unreadable.keys.empty()) return 0;

  std::string again;
  try {
    again = Json{{"id", *envelope.id}, {"cmd", envelope.cmd}, {"payload", envelope.payload}}.dump();
  } catch (...) {
    __builtin_trap();  // a text the reader let through that is not valid Unicode
  }
  const Envelope second = read(again);
  check(second.id == envelope.id && !second.refusal && second.cmd == envelope.cmd &&
        second.payload == envelope.payload);
  return 0;
}
