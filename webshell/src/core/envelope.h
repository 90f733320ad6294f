// Reading a page's call envelope {id, cmd, payload}. A text that is not valid Unicode (an unpaired
// UTF-16 surrogate, which JSON.stringify writes as "\udXXX"; bytes that are not UTF-8) does not
// make the whole envelope unreadable: the call can still be answered, and only a command that
// reads that text fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webshell/app.h"

namespace webshell::detail {

struct Envelope {
  std::optional<Json> id;  // a number; without one there is no call to answer
  // Why the call cannot run ("invalid IPC message: ..."), when the envelope is readable only so
  // far as its id.
  std::optional<std::string> refusal;
  std::string cmd;
  Json payload = Json::object();  // without the texts that could not be read
  UnreadableArgs unreadable;
};

Envelope read_envelope(std::string_view text);

}  // namespace webshell::detail
