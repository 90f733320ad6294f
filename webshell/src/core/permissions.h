// Building blocks of the published permission definitions (permissions*.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webshell/access.h"

namespace webshell::detail {

// "allow-read-text-file" for ("allow", "read_text_file"): identifiers are kebab case, command
// names snake case.
std::string command_permission_id(std::string_view verb, std::string_view command);

// One allow and one deny definition for each command.
void add_command_permissions(NamespaceManifest& ns, const std::vector<std::string_view>& commands);

// The file-system plug-in's definitions, sets and default set.
NamespaceManifest fs_namespace();

}  // namespace webshell::detail
