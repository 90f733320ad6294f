/*
 * Builds an application on a fresh MemoryBackend and drives it as the event loop would. Page calls
 * are wrapped in envelopes whose ids come from one counter and are handed to the core's
 * page_message. Replies are found afterwards by scanning the messages the backend recorded for
 * every window. Byte calls reply instead through a callback into a shared map, and ready and
 * finish hand off to the core's run steps.
 */
#include "core/run_steps.h"
#include "webshell/testing.h"

namespace webshell::testing {

// The reference dynamic_cast throws std::bad_cast when the application runs on another backend.
MemoryBackend& memory_backend(App& app) { return dynamic_cast<MemoryBackend&>(backend(app)); }

CallerInfo page_caller(std::string_view window) {
  CallerInfo caller;
  caller.local_origin = true;
  // The window labelled "splash" gets splash.html and every other label gets index.html. The
  // window and web view labels both equal the given one.
  caller.url = "webshell://localhost/" + std::string(window == "splash" ? "splash.html" : "index.html");
  caller.window_label = std::string(window);
  caller.webview_label = std::string(window);
  return caller;
}

CallerInfo foreign_caller(std::string_view window, std::string_view url) {
  // Starts from page_caller so the labels match, then changes only the origin flag and the
  // address.
  CallerInfo caller = page_caller(window);
  caller.local_origin = false;
  caller.url = std::string(url);
  return caller;
}

Result<TestApp> TestApp::build(AppBuilder builder, Manifest manifest) {
  auto platform = std::make_unique<MemoryBackend>();
  // The raw pointer is taken before the unique_ptr moves into the application.
  MemoryBackend* raw = platform.get();
  auto app = build_application(std::move(builder), std::move(manifest), std::move(platform));
  if (!app) return app.error();
  return TestApp(std::move(app.value()), raw);
}

std::optional<std::string> TestApp::ready(RunEventHandler on_run_event) {
  return detail::handle_ready(*app_, on_run_event);
}

std::uint64_t TestApp::send(std::string_view window, std::string_view cmd, Json payload) {
  // Ids start at 1 and are shared with invoke_as and invoke_bytes, so no two calls of any kind
  // share an id.
  const std::uint64_t id = next_id_++;
  Json envelope = {{"id", id}, {"cmd", cmd}, {"payload", std::move(payload)}};
  page_message(*app_, page_caller(window), envelope.dump());
  return id;
}

std::optional<PageReply> TestApp::invoke(std::string_view window, std::string_view cmd,
                                         Json payload) {
  // The reply is looked for at once. A command answered through a posted task gives none here;
  // run_posted and then reply(id) find it.
  return reply(send(window, cmd, std::move(payload)));
}

std::optional<PageReply> TestApp::invoke_as(const CallerInfo& caller, std::string_view cmd,
                                            Json payload) {
  const std::uint64_t id = next_id_++;
  Json envelope = {{"id", id}, {"cmd", cmd}, {"payload", std::move(payload)}};
  page_message(*app_, caller, envelope.dump());
  return reply(id);
}

std::optional<PageReply> TestApp::invoke_bytes(std::string_view window, std::string_view cmd,
                                               Json args, Payload bytes) {
  const std::uint64_t id = next_id_++;
  // The callback holds its own copy of the shared map pointer, so it still works after this
  // TestApp has been moved.
  auto replies = byte_replies_;
  page_bytes_call(*app_, page_caller(window), std::string(cmd), std::move(args), std::move(bytes),
                  [replies, id](Outcome outcome) {
                    (*replies)[id].push_back(PageReply{outcome.ok, std::move(outcome.value)});
                  });
  return reply(id);
}

std::optional<PageReply> TestApp::reply(std::uint64_t id) const {
  // Byte replies are checked first. After that, every window ever messaged, closed ones included,
  // is scanned for the first "reply" carrying this id.
  if (auto it = byte_replies_->find(id); it != byte_replies_->end() && !it->second.empty()) {
    return it->second.front();
  }
  for (const auto& label : backend_->message_labels()) {
    for (const Json& m : backend_->page_messages(label)) {
      if (m.value("kind", "") == "reply" && m.value("id", Json()) == Json(id)) {
        return PageReply{m.value("ok", false), m.value("value", Json())};
      }
    }
  }
  return std::nullopt;
}

std::size_t TestApp::reply_count(std::uint64_t id) const {
  std::size_t count = 0;
  // Adds the byte replies to every matching page reply, so a call answered twice counts 2.
  if (auto it = byte_replies_->find(id); it != byte_replies_->end()) count += it->second.size();
  for (const auto& label : backend_->message_labels()) {
    for (const Json& m : backend_->page_messages(label)) {
      if (m.value("kind", "") == "reply" && m.value("id", Json()) == Json(id)) ++count;
    }
  }
  return count;
}

void TestApp::raw_message(std::string_view window, std::string_view text) {
  page_message(*app_, page_caller(window), text);
}

RunOutcome TestApp::finish() {
  backend_->run_posted();
  // Posted tasks run first, so closes and quits they carry out are seen. The exit code is 0 when
  // nothing called quit.
  return detail::finish_run(*app_, backend_->quit_called() ? backend_->quit_code() : 0);
}

}  // namespace webshell::testing
