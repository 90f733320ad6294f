// The application manifest, built from values compiled into the program.
#pragma once

#include <string>
#include <string_view>

#include "webshell/manifest.h"
#include "webshell/result.h"

namespace quillorant {

// Builds the record; a built-in value that does not parse throws std::runtime_error.
webshell::Manifest generated_context();
// The body of the context thread.
webshell::Manifest build_app_context();

// Checks an absolute http(s) address with a host and gives it in its normal form.
webshell::Result<std::string> parse_web_address(std::string_view text);

}  // namespace quillorant
