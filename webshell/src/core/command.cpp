// Page commands: answered exactly once, and their text arguments with the reader's error texts.
#include <charconv>
#include <cstdio>
#include <string>

#include "core/app_state.h"
#include "core/json_text.h"

namespace webshell {

namespace {
thread_local bool t_dropping = false;
}

namespace detail {
bool dropping_unanswered() { return t_dropping; }

std::string to_page_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace detail

Command::Command(App& app, std::string name, Payload payload, CallerInfo caller,
                 Responder responder, Json bytes_args)
    : app_(&app),
      name_(std::move(name)),
      payload_(std::move(payload)),
      caller_(std::move(caller)),
      responder_(std::move(responder)),
      bytes_args_(std::move(bytes_args)) {}

Command::Command(Command&& other) noexcept
    : app_(other.app_),
      name_(std::move(other.name_)),
      payload_(std::move(other.payload_)),
      caller_(std::move(other.caller_)),
      responder_(std::move(other.responder_)),
      bytes_args_(std::move(other.bytes_args_)) {
  other.responder_ = nullptr;
}

Command& Command::operator=(Command&& other) noexcept {
  if (this == &other) return *this;
  if (responder_) {
    // The command being replaced would otherwise never be answered.
    Command dropped(std::move(*this));
  }
  app_ = other.app_;
  name_ = std::move(other.name_);
  payload_ = std::move(other.payload_);
  caller_ = std::move(other.caller_);
  responder_ = std::move(other.responder_);
  other.responder_ = nullptr;
  bytes_args_ = std::move(other.bytes_args_);
  return *this;
}

Command::~Command() {
  if (!responder_) return;
  Responder respond = std::move(responder_);
  responder_ = nullptr;
  t_dropping = true;
  try {
    respond(Outcome::failure("Command " + name_ + " was dropped without an answer"));
  } catch (...) {
  }
  t_dropping = false;
}

void reply_command(Command& command, Outcome outcome) {
  if (!command.responder_) return;  // answered already: a call is settled once
  Command::Responder respond = std::move(command.responder_);
  command.responder_ = nullptr;
  respond(std::move(outcome));
}

App& command_app(const Command& command) { return command.app(); }

namespace {

std::string arg_failure(const Command& command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command.name() +
         "`: " + detail;
}

}  // namespace

Result<std::string> read_command_arg(const Command& command, std::string_view key) {
  const std::string name = command.name();
  if (std::holds_alternative<Bytes>(command.payload())) {
    return Error{arg_failure(command, key,
                             "command " + name + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload")};
  }
  const Json& payload = std::get<Json>(command.payload());
  const Json* value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(std::string(key));
    if (it != payload.end()) value = &*it;
  }
  if (!value) {
    return Error{arg_failure(command, key,
                             "command " + name + " missing required key " + std::string(key))};
  }
  if (!value->is_string()) {
    return Error{arg_failure(command, key, detail::type_mismatch(*value, "a string"))};
  }
  return value->get<std::string>();
}

}  // namespace webshell
