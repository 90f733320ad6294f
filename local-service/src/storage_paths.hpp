#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Splits a "/"-separated storage key into its steps. Refuses what could leave
// the storage folder or name something ambiguous: an empty key, empty steps,
// "." and "..", backslashes and NUL bytes.
std::optional<std::vector<std::string>> split_key(std::string_view key);

// The resolved path of the steps below root, or nothing when it, with symbolic
// links resolved, would lie outside root. root itself must not be a link.
// Callers open the returned path, which holds no link left to follow.
std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root,
                                                   const std::vector<std::string>& steps);

std::string user_root_name(std::int64_t user_id);

// Reads "user_<digits>" into the id; nothing for any other text.
std::optional<std::int64_t> parse_user_root(std::string_view name);

struct WatchPathCheck {
    std::string normal;  // lexical normal form without a trailing separator
    std::string error;   // empty when the path is acceptable
};

// Checks a watched folder's path as given (already trimmed): absolute, without
// ".." steps. Whether it exists is checked by the caller.
WatchPathCheck check_watch_path(const std::string& path);

// True when inner is outer or lies below it (both taken as they exist on disk).
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace ql
