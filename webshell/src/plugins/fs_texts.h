// The texts by which the fs plug-in's failures reach the pages, as bare texts.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace webshell::detail {

// "forbidden path: " and the path as the page gave it.
std::string forbidden_path(const std::string& path);

// A failed step on a path: "path not found: ..." when nothing is there, so that pages can tell
// absence from other failures; "forbidden path: ..." for a link that would have to be followed;
// else "failed to <action> <path>: " and the system's reason.
std::string fs_failure(std::string_view action, const std::string& path, std::error_code ec);

// "path already exists: " and the path: a write that was to take only a free place found it
// taken. It reads apart from every other failure, since the pages act on it (a skip, another
// name).
std::string path_taken(const std::string& path, std::error_code ec);

}  // namespace webshell::detail
