#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "api_error.hpp"
#include "file_handle.hpp"

namespace ql {

struct TreeEntry {
    std::string name;
    bool is_dir = false;
};

// The entries directly under prefix ("", "sources", "sources/<folder>...") of
// the account's storage, folders and files mixed, by listed name (stored_names.hpp).
// An account that has stored nothing yet has an empty root.
std::variant<std::vector<TreeEntry>, ApiError> list_tree_level(const std::filesystem::path& storage_root,
                                                              std::int64_t user_id,
                                                              const std::string& prefix);

struct PlannedFile {
    std::string id;  // user_<id>/sources/...
    std::int64_t size = 0;
};

// Expands selection keys of one account into files: a folder key
// ("/user_7/sources/Photos/") stands for every file below it, a file key
// ("user_7/sources/Photos/a.jpg") for itself. Files are listed once, in the
// order of the keys, a folder's files by path.
std::variant<std::vector<PlannedFile>, ApiError> plan_restore(const std::filesystem::path& storage_root,
                                                             std::int64_t user_id,
                                                             const std::vector<std::string>& keys);

// Opens a download path (a file id) as a regular file of storage for reading; the account part
// must be user_<user_id>.
std::variant<Fd, ApiError> open_download(const std::filesystem::path& storage_root, std::int64_t user_id,
                                         const std::string& path);

}  // namespace ql
