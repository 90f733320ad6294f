#include "storage_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <set>
#include <system_error>

#include "stored_names.hpp"

namespace ql {
namespace fs = std::filesystem;

std::optional<std::vector<std::string>> split_key(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::vector<std::string> steps;
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        std::string_view step = key.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (step.empty() || step == "." || step == "..") return std::nullopt;
        if (step.find('\0') != std::string_view::npos) return std::nullopt;
        steps.emplace_back(step);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return steps;
}

bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // trailing separator of a canonical folder
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

namespace {

// One step still to take: a key's own, or a name of a link's target.
struct Step {
    std::string text;
    bool from_link = false;
};

// A folder on the way, with its name in the folder before it.
struct Level {
    Fd fd;
    std::string name;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        names.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

StoredPlace ended(StoredPlace::Reach reach, int error = 0) {
    StoredPlace place;
    place.reach = reach;
    place.error = error;
    return place;
}

StoredPlace found(Fd folder, std::string name, const struct stat& st) {
    StoredPlace place;
    place.reach = StoredPlace::Reach::found;
    place.folder = std::move(folder);
    place.name = std::move(name);
    place.st = st;
    return place;
}

// Opens `name` in `at` again and checks that it is still what was looked at.
Fd reopen(const Fd& at, const std::string& name, int flags, const struct stat& seen) {
    Fd fd(::openat(at.get(), name.c_str(), flags));
    if (!fd) return fd;
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
        errno = ESTALE;
        return Fd();
    }
    return fd;
}

}  // namespace

Fd StoredPlace::open_folder() const {
    if (!is_folder()) {
        errno = ENOTDIR;
        return Fd();
    }
    return reopen(folder, name, kFolderFlags, st);
}

Fd StoredPlace::open_file() const {
    if (!is_file()) {
        errno = EISDIR;
        return Fd();
    }
    return reopen(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, st);
}

StoredPlace open_under(const fs::path& root, const std::vector<std::string>& steps, StepNames names,
                       bool follow_last, bool make_folders) {
    using Reach = StoredPlace::Reach;
    // The boundary is root as named, below its resolved parent: when root is itself a link
    // (user_1 -> user_2), nothing resolves inside it.
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(root.parent_path(), ec);
    if (ec) return ended(Reach::failed, ec.value());
    const fs::path boundary = parent / root.filename();
    Fd parent_fd(::open(parent.c_str(), kFolderFlags));
    if (!parent_fd) return ended(Reach::failed, errno);
    const std::string root_name = root.filename().string();
    struct stat st {};
    if (::fstatat(parent_fd.get(), root_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return ended(Reach::failed, errno);
        if (!make_folders) {
            if (!steps.empty()) return ended(Reach::missing, ENOENT);
            StoredPlace absent = ended(Reach::absent);
            absent.folder = std::move(parent_fd);
            absent.name = root_name;
            return absent;
        }
        if (::mkdirat(parent_fd.get(), root_name.c_str(), 0755) != 0 && errno != EEXIST)
            return ended(Reach::failed, errno);
        if (::fstatat(parent_fd.get(), root_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return ended(Reach::failed, errno);
    }
    if (S_ISLNK(st.st_mode)) return ended(Reach::outside);
    if (!S_ISDIR(st.st_mode)) return ended(Reach::missing, ENOTDIR);
    if (steps.empty()) return found(std::move(parent_fd), root_name, st);

    std::vector<Level> levels;
    levels.push_back(Level{Fd(::openat(parent_fd.get(), root_name.c_str(), kFolderFlags)), root_name});
    if (!levels.back().fd) return ended(Reach::failed, errno);
    std::deque<Step> queue;
    for (const auto& text : steps) queue.push_back(Step{text, false});
    int links = 0;
    while (!queue.empty()) {
        Step step = std::move(queue.front());
        queue.pop_front();
        const bool last = queue.empty();
        const int at = levels.back().fd.get();
        if (step.from_link && (step.text.empty() || step.text == ".")) continue;
        if (step.from_link && step.text == "..") {
            if (levels.size() == 1) return ended(Reach::outside);
            levels.pop_back();
            continue;
        }
        // A listed step is the disk's name itself, or else the form of a name that is not UTF-8.
        std::string name = step.text;
        int found_at = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        if (found_at != 0 && errno == ENOENT && names == StepNames::listed && !step.from_link) {
            if (auto disk = name_of_form(step.text)) {
                name = std::move(*disk);
                found_at = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                if (found_at != 0 && errno == ENOENT) name = step.text;
            }
        }
        if (found_at != 0) {
            if (errno != ENOENT) return ended(Reach::failed, errno);
            if (last) {
                StoredPlace absent = ended(Reach::absent);
                absent.folder = std::move(levels.back().fd);
                absent.name = std::move(name);
                return absent;
            }
            if (!make_folders) return ended(Reach::missing, ENOENT);
            if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return ended(Reach::failed, errno);
            if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ended(Reach::failed, errno);
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kMostLinks) return ended(Reach::failed, ELOOP);
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlinkat(at, name.c_str(), target.data(), target.size());
            if (n < 0) return ended(Reach::failed, errno);
            target.resize(static_cast<size_t>(n));
            std::vector<std::string> rest;
            if (target.starts_with('/')) {
                // An absolute target must lead through the boundary itself; below it, its names
                // are taken like any others.
                fs::path real = fs::weakly_canonical(target, ec);
                if (ec) return ended(Reach::failed, ec.value());
                auto ri = real.begin();
                for (auto bi = boundary.begin(); bi != boundary.end(); ++bi, ++ri) {
                    if (bi->empty()) continue;
                    if (ri == real.end() || *ri != *bi) return ended(Reach::outside);
                }
                for (; ri != real.end(); ++ri) rest.push_back(ri->string());
                levels.resize(1);
            } else {
                rest = names_of(target);
            }
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) queue.push_front(Step{*it, true});
            continue;
        }
        if (last) return found(std::move(levels.back().fd), std::move(name), st);
        if (!S_ISDIR(st.st_mode)) return ended(Reach::missing, ENOTDIR);
        Fd next = reopen(levels.back().fd, name, kFolderFlags, st);
        if (!next) return ended(Reach::failed, errno);
        levels.push_back(Level{std::move(next), std::move(name)});
    }
    // The steps ended on a folder of the way ("." or ".." at the end of a link's target).
    if (::fstat(levels.back().fd.get(), &st) != 0) return ended(Reach::failed, errno);
    if (levels.size() == 1) return found(std::move(parent_fd), root_name, st);
    std::string name = std::move(levels.back().name);
    levels.pop_back();
    return found(std::move(levels.back().fd), std::move(name), st);
}

std::optional<std::vector<StoredEntry>> list_stored(int folder_fd, bool sizes) {
    Fd own(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return std::nullopt;
    DIR* dir = ::fdopendir(own.get());
    if (!dir) return std::nullopt;
    own.release();
    std::vector<StoredEntry> out;
    std::set<std::string> literal;
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        StoredEntry entry;
        unsigned char type = e->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN || (sizes && type == DT_REG)) {
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            entry.size = static_cast<std::int64_t>(st.st_size);
        }
        if (type != DT_DIR && type != DT_REG) continue;
        entry.is_dir = type == DT_DIR;
        if (entry.is_dir) entry.size = 0;
        entry.listed = listed_text(name);
        if (entry.listed == name) literal.insert(name);
        entry.disk = std::move(name);
        out.push_back(std::move(entry));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    // A name whose form spells another name of the folder would lead to that one.
    std::erase_if(out, [&](const StoredEntry& e) { return e.listed != e.disk && literal.count(e.listed); });
    std::sort(out.begin(), out.end(), [](const StoredEntry& a, const StoredEntry& b) { return a.listed < b.listed; });
    return out;
}

std::string user_root_name(std::int64_t user_id) { return "user_" + std::to_string(user_id); }

std::optional<std::int64_t> parse_user_root(std::string_view name) {
    constexpr std::string_view prefix = "user_";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v <= 0) return std::nullopt;
    return v;
}

WatchPathCheck check_watch_path(const std::string& path) {
    if (path.empty()) return {"", "path is required"};
    if (path.find('\0') != std::string::npos) return {"", "path contains a NUL byte"};
    fs::path p(path);
    if (!p.is_absolute()) return {"", "path must be absolute"};
    for (const auto& step : p) {
        if (step == "..") return {"", "path must not contain '..'"};
    }
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return {normal, ""};
}

}  // namespace ql
