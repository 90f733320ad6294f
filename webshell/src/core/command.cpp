// Page commands: their reply slot, and their text arguments.
#include <string>

#include "core/json_text.h"
#include "core/reply_slot.h"

namespace webshell {

namespace detail {

ReplySlot::~ReplySlot() {
  if (answered_.exchange(true)) return;
  try {
    respond_(Outcome::failure("Command " + command_name_ + " was dropped without an answer"));
  } catch (...) {
    // A slot is let go in destructors; a page that has gone cannot be told.
  }
}

void ReplySlot::answer(Outcome outcome) {
  if (answered_.exchange(true)) return;
  respond_(std::move(outcome));
}

std::string to_page_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace detail

Command::Command(App& app, std::string name, Payload payload, CallerInfo caller,
                 Responder responder, Json bytes_args, UnreadableArgs unreadable)
    : app_(&app),
      name_(std::move(name)),
      payload_(std::move(payload)),
      caller_(std::move(caller)),
      bytes_args_(std::move(bytes_args)),
      unreadable_(std::move(unreadable)),
      reply_(std::make_shared<detail::ReplySlot>(name_, std::move(responder))) {}

bool Command::answered() const { return !reply_ || reply_->answered(); }

std::shared_ptr<detail::ReplySlot> reply_slot(const Command& command) { return command.reply_; }

void reply_command(Command& command, Outcome outcome) {
  if (auto slot = reply_slot(command)) slot->answer(std::move(outcome));
}

App& command_app(const Command& command) { return command.app(); }

Result<std::string> read_command_arg(const Command& command, std::string_view key) {
  return detail::arg_string(command, key);
}

}  // namespace webshell
