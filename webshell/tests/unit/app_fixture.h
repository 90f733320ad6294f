// A small application for the core's tests: one declared window `main` (hidden), version 1.0.0,
// and an access table that grants the keys a test names to the pages of `main` and `splash`.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "webshell/testing.h"

namespace webshell::test {

struct Grant {
  std::string key;
  std::optional<std::uint64_t> scope_id;
};

inline AccessTable grant_table(std::initializer_list<Grant> grants,
                               std::map<std::uint64_t, ScopeLists> scopes = {}) {
  AccessTable table;
  for (const Grant& g : grants) {
    CommandGrant entry;
    entry.origin.local = true;
    entry.windows = {"main", "splash"};
    entry.scope_id = g.scope_id;
    table.allowed[g.key].push_back(entry);
  }
  table.command_scopes = std::move(scopes);
  return table;
}

inline Manifest test_manifest(AccessTable table = {}) {
  Manifest m;
  m.settings.identity = {"Quillorant", "1.0.0", "com.quillorant.test"};
  WindowConfig main;
  main.label = "main";
  main.visible = false;
  main.title = "Quillorant";
  m.settings.windows = {main};
  m.settings.bundle.external_bin = {"bin/quillorant-backend"};
  m.package.name = "quillorant";
  m.package.version = SemVer{1, 0, 0, "", ""};
  m.access = AccessAuthority(std::move(table), {});
  return m;
}

inline testing::TestApp make_test_app(AppBuilder builder, Manifest manifest = test_manifest()) {
  auto built = testing::TestApp::build(std::move(builder), std::move(manifest));
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(built).value();
}

// The shell plug-in's scope that lets the pages start the companion program as a sidecar.
inline ScopeLists sidecar_scope() {
  ScopeLists s;
  s.allow = {Json{{"args", true}, {"name", "bin/quillorant-backend"}, {"sidecar", true}}};
  return s;
}

}  // namespace webshell::test
