// The shell plug-in's checks before it starts anything: the application's list of external
// binaries for sidecars, then the command scopes of the granted call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/access.h"
#include "webshell/result.h"

namespace webshell::detail {

// The entry of `external_bin` that the sidecar name equals, whole or without its extension.
Result<std::string> external_binary(const std::vector<std::string>& external_bin,
                                    std::string_view program);

// The scope entry for the call: its `name` must equal the program, its `sidecar` flag the call's,
// and its `args` accept the arguments (true: any; false or absent: none; a list: position by
// position, a text or {"validator": regex}). Gives the program to run: the entry's name for a
// sidecar, its `cmd` otherwise. A matching deny entry refuses.
Result<std::string> scoped_program(const CommandScopes& scopes, std::string_view program,
                                   bool sidecar, const std::vector<std::string>& args);

// What a page hands a child beside its program and arguments. Refused: a variable that changes
// what code a program loads (a name beginning LD_ or DYLD_, in any letter case, since some
// platforms read names without regard to case), a name that cannot be a variable's, and a working
// folder that is not an existing absolute folder.
Status check_child_settings(const std::optional<std::string>& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace webshell::detail
