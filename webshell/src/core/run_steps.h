// The steps of a run, which the event loop takes through run_application and a test backend can
// take one at a time.
#pragma once

#include <optional>
#include <string>

#include "webshell/app.h"

namespace webshell::detail {

// The first readiness of the event loop: the declared windows, the set-up hook, the ready event,
// with `on_run_event` as the application's run-event callback. On a failure the loop is told to
// quit; the failure text ("Failed to setup app: ...") is given back.
std::optional<std::string> handle_ready(App& app, RunEventHandler on_run_event);
// The end of the run after the loop has quit with `exit_code`.
RunOutcome finish_run(App& app, int exit_code);

}  // namespace webshell::detail
