// The real capability files of the program, resolved once for the access tests.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "webshell/capabilities.h"

#ifndef QL_CAPABILITIES_DIR
#error "QL_CAPABILITIES_DIR must name the folder of the capability files"
#endif

namespace webshell::testing_access {

inline std::string read_capability_file(const std::string& name) {
  std::ifstream in(std::string(QL_CAPABILITIES_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read capability file " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// main.json then restore.json, the order in which the manifest names them.
inline const AccessAuthority& program_authority() {
  static const AccessAuthority authority = [] {
    const std::string main = read_capability_file("main.json");
    const std::string restore = read_capability_file("restore.json");
    auto resolved = resolve_capabilities({main, restore});
    if (!resolved) throw std::runtime_error(resolved.error().message);
    return std::move(resolved).value();
  }();
  return authority;
}

}  // namespace webshell::testing_access
