#include "restore.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "storage_paths.hpp"

namespace ql {
namespace fs = std::filesystem;

namespace {

struct AccountPlace {
    StoredPlace place;
    std::vector<std::string> steps;
};

// Checks that the key's first step is the caller's account and opens where the key leads, step
// by step from the account's own folder: a link inside it cannot lead into another account's
// storage any more than out of storage, and a place past PATH_MAX is reached like any other.
std::variant<AccountPlace, ApiError> open_account_key(const fs::path& root, std::int64_t user_id,
                                                     const std::string& key) {
    auto steps = split_key(key);
    if (!steps) return ApiError{400, "invalid path: " + key};
    if ((*steps)[0] != user_root_name(user_id)) return ApiError{403, "path outside the signed-in account: " + key};
    StoredPlace place = open_under(root / (*steps)[0], {steps->begin() + 1, steps->end()}, StepNames::listed);
    if (place.reach == StoredPlace::Reach::outside) return ApiError{403, "path outside the signed-in account: " + key};
    if (place.reach == StoredPlace::Reach::failed)
        return ApiError{500, "cannot open " + key + ": " + std::strerror(place.error)};
    return AccountPlace{std::move(place), std::move(*steps)};
}

std::string join(const std::vector<std::string>& steps) {
    std::string s;
    for (const auto& st : steps) {
        if (!s.empty()) s += '/';
        s += st;
    }
    return s;
}

ApiError unlisted(int error) { return ApiError{500, std::string("cannot list folder: ") + std::strerror(error)}; }

// Every file below an open folder, each as `prefix` + "/" + its listed path.
bool add_files_below(int folder, const std::string& prefix, std::vector<PlannedFile>& files, int& error) {
    auto entries = list_stored(folder, true);
    if (!entries) {
        error = errno;
        return false;
    }
    for (const auto& e : *entries) {
        std::string id = prefix + "/" + e.listed;
        if (!e.is_dir) {
            files.push_back(PlannedFile{std::move(id), e.size});
            continue;
        }
        Fd below(::openat(folder, e.disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below) {
            error = errno;
            return false;
        }
        if (!add_files_below(below.get(), id, files, error)) return false;
    }
    return true;
}

}  // namespace

std::variant<std::vector<TreeEntry>, ApiError> list_tree_level(const fs::path& root, std::int64_t user_id,
                                                              const std::string& prefix) {
    std::string key = user_root_name(user_id);
    if (!prefix.empty()) key += "/" + prefix;
    auto r = open_account_key(root, user_id, key);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const StoredPlace& place = std::get<AccountPlace>(r).place;
    std::vector<TreeEntry> out;
    // An account that has stored nothing yet.
    if (prefix.empty() && place.reach == StoredPlace::Reach::absent) return out;
    if (!place.is_folder()) return ApiError{404, "no such folder: " + prefix};
    Fd folder = place.open_folder();
    if (!folder) return unlisted(errno);
    auto entries = list_stored(folder.get());
    if (!entries) return unlisted(errno);
    for (auto& e : *entries) out.push_back(TreeEntry{std::move(e.listed), e.is_dir});
    return out;
}

std::variant<std::vector<PlannedFile>, ApiError> plan_restore(const fs::path& root, std::int64_t user_id,
                                                             const std::vector<std::string>& keys) {
    std::vector<PlannedFile> out;
    std::set<std::string> seen;
    auto add = [&](PlannedFile file) {
        if (seen.insert(file.id).second) out.push_back(std::move(file));
    };
    for (const auto& raw : keys) {
        bool folder_key = raw.size() >= 2 && raw.front() == '/' && raw.back() == '/';
        std::string key = folder_key ? raw.substr(1, raw.size() - 2) : raw;
        auto r = open_account_key(root, user_id, key);
        if (auto* e = std::get_if<ApiError>(&r)) return *e;
        auto& [place, steps] = std::get<AccountPlace>(r);
        if (folder_key) {
            if (!place.is_folder()) return ApiError{404, "no such folder: " + raw};
            Fd folder = place.open_folder();
            if (!folder) return unlisted(errno);
            std::vector<PlannedFile> files;
            int error = 0;
            if (!add_files_below(folder.get(), key, files, error)) return unlisted(error);
            std::sort(files.begin(), files.end(), [](const PlannedFile& a, const PlannedFile& b) { return a.id < b.id; });
            for (auto& f : files) add(std::move(f));
        } else {
            if (!place.is_file()) return ApiError{404, "no such file: " + raw};
            add(PlannedFile{join(steps), static_cast<std::int64_t>(place.st.st_size)});
        }
    }
    return out;
}

std::variant<Fd, ApiError> open_download(const fs::path& root, std::int64_t user_id, const std::string& path) {
    auto r = open_account_key(root, user_id, path);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const StoredPlace& place = std::get<AccountPlace>(r).place;
    Fd file = place.open_file();
    if (!file) return ApiError{404, "no such file: " + path};
    return file;
}

}  // namespace ql
