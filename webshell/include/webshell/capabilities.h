// Resolution of capability files into the access authority, against the permission
// definitions that the core services and the plug-ins publish.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/access.h"
#include "webshell/result.h"

namespace webshell {

// The thirteen namespaces' definitions: "core", "core:app", ..., "dialog", "fs", "shell".
std::map<std::string, NamespaceManifest> published_namespaces();

// Each text is one capability file (JSON). Capabilities are resolved in the order given; every
// permission must name a published definition or set. Built once, while the manifest is built.
//
//   {"identifier": "main", "description": "...",
//    "windows": ["main", "splash"], "webviews": [], "local": true, "remote": [],
//    "permissions": ["core:default",
//                    {"identifier": "shell:allow-spawn",
//                     "allow": [{"name": "bin/quillorant-backend", "sidecar": true, "args": true}]}]}
//
// `windows` and `webviews` are label globs; `remote` lists address globs of remote pages that the
// capability also applies to. A permission is "<namespace>:<identifier>" (a definition, a set or
// `default`); the object form adds scope entries ("allow", "deny"). The scope that one permission
// reaches (its definitions' scopes and the inline ones) becomes a command scope of the commands it
// grants, numbered from 1 in order of appearance; a permission that grants no command adds its
// scope to the namespace's global scope instead. A namespace that publishes scope definitions and
// has a granted command always gets a global scope, empty when nothing adds to it.
Result<AccessAuthority> resolve_capabilities(const std::vector<std::string_view>& capability_files);

}  // namespace webshell
