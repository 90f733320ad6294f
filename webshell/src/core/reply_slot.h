// The one answer of a page call, and the whole rule of answering it:
// - the first answer settles the call; later ones are dropped;
// - a call whose slot is let go unanswered (by every command moved from it, and by the router,
//   which holds the slot while the application's handler runs) is rejected, so no page waits
//   for ever.
#pragma once

#include <atomic>
#include <string>

#include "webshell/app.h"

namespace webshell::detail {

class ReplySlot {
 public:
  ReplySlot(std::string command_name, Command::Responder respond)
      : command_name_(std::move(command_name)), respond_(std::move(respond)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  // Any thread may answer; exactly one answer reaches the page.
  void answer(Outcome outcome);
  bool answered() const { return answered_.load(); }

 private:
  std::string command_name_;
  std::atomic<bool> answered_{false};
  Command::Responder respond_;
};

}  // namespace webshell::detail
