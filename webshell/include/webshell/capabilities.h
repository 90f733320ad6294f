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
Result<AccessAuthority> resolve_capabilities(const std::vector<std::string_view>& capability_files);

}  // namespace webshell
