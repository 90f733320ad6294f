#include "restore.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "storage_paths.hpp"

namespace ql {
namespace fs = std::filesystem;

namespace {

// Checks that the key's first step is the caller's account and resolves it.
std::variant<std::pair<fs::path, std::vector<std::string>>, ApiError> resolve_account_key(
    const fs::path& root, std::int64_t user_id, const std::string& key) {
    auto steps = split_key(key);
    if (!steps) return ApiError{400, "invalid path: " + key};
    if ((*steps)[0] != user_root_name(user_id)) return ApiError{403, "path outside the signed-in account: " + key};
    // Resolved against the account's own folder, so a link inside it cannot lead into another
    // account's storage any more than out of storage.
    auto p = resolve_under(root / (*steps)[0], {steps->begin() + 1, steps->end()});
    if (!p) return ApiError{403, "path outside the signed-in account: " + key};
    return std::make_pair(*p, std::move(*steps));
}

std::string join(const std::vector<std::string>& steps) {
    std::string s;
    for (const auto& st : steps) {
        if (!s.empty()) s += '/';
        s += st;
    }
    return s;
}

}  // namespace

std::variant<std::vector<TreeEntry>, ApiError> list_tree_level(const fs::path& root, std::int64_t user_id,
                                                              const std::string& prefix) {
    std::string key = user_root_name(user_id);
    if (!prefix.empty()) key += "/" + prefix;
    auto r = resolve_account_key(root, user_id, key);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const fs::path& dir = std::get<0>(r).first;
    std::error_code ec;
    std::vector<TreeEntry> out;
    if (prefix.empty() && !fs::exists(dir, ec)) return out;
    if (!fs::is_directory(dir, ec)) return ApiError{404, "no such folder: " + prefix};
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code tec;
        // Links are not followed: storage holds only what the uploader put there.
        if (it->is_symlink(tec)) continue;
        bool is_dir = it->is_directory(tec);
        if (!is_dir && !it->is_regular_file(tec)) continue;
        out.push_back(TreeEntry{it->path().filename().string(), is_dir});
    }
    if (ec) return ApiError{500, "cannot list folder: " + ec.message()};
    std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return out;
}

std::variant<std::vector<PlannedFile>, ApiError> plan_restore(const fs::path& root, std::int64_t user_id,
                                                             const std::vector<std::string>& keys) {
    std::vector<PlannedFile> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& id, const fs::path& p) {
        if (!seen.insert(id).second) return;
        std::error_code ec;
        auto size = fs::file_size(p, ec);
        out.push_back(PlannedFile{id, ec ? 0 : static_cast<std::int64_t>(size)});
    };
    for (const auto& raw : keys) {
        bool folder_key = raw.size() >= 2 && raw.front() == '/' && raw.back() == '/';
        std::string key = folder_key ? raw.substr(1, raw.size() - 2) : raw;
        auto r = resolve_account_key(root, user_id, key);
        if (auto* e = std::get_if<ApiError>(&r)) return *e;
        auto& [path, steps] = std::get<0>(r);
        std::error_code ec;
        if (folder_key) {
            if (!fs::is_directory(path, ec)) return ApiError{404, "no such folder: " + raw};
            std::vector<std::pair<std::string, fs::path>> files;
            for (fs::recursive_directory_iterator it(path, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                std::error_code tec;
                if (it->is_symlink(tec) || !it->is_regular_file(tec)) continue;
                files.emplace_back(key + "/" + it->path().lexically_relative(path).generic_string(), it->path());
            }
            if (ec) return ApiError{500, "cannot list folder: " + ec.message()};
            std::sort(files.begin(), files.end());
            for (const auto& [id, p] : files) add(id, p);
        } else {
            if (!fs::is_regular_file(path, ec))
                return ApiError{404, "no such file: " + raw};
            add(join(steps), path);
        }
    }
    return out;
}

std::variant<fs::path, ApiError> resolve_download(const fs::path& root, std::int64_t user_id,
                                                 const std::string& path) {
    auto r = resolve_account_key(root, user_id, path);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const fs::path& p = std::get<0>(r).first;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return ApiError{404, "no such file: " + path};
    return p;
}

}  // namespace ql
