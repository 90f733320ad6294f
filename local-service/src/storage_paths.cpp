#include "storage_paths.hpp"

#include <system_error>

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
        if (step.find('\\') != std::string_view::npos || step.find('\0') != std::string_view::npos)
            return std::nullopt;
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

std::optional<fs::path> resolve_under(const fs::path& root, const std::vector<std::string>& steps) {
    // The boundary is root as named, below its resolved parent: when root is itself a link
    // (user_1 -> user_2), nothing resolves inside it.
    std::error_code ec;
    fs::path parent = fs::weakly_canonical(root.parent_path(), ec);
    if (ec) return std::nullopt;
    fs::path boundary = parent / root.filename();
    fs::path p = boundary;
    for (const auto& s : steps) p /= s;
    // The steps are plain names, but a symbolic link on the way could still point elsewhere,
    // into another account's storage as well as out of storage.
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    auto ri = real.begin();
    for (auto bi = boundary.begin(); bi != boundary.end(); ++bi, ++ri) {
        if (bi->empty()) continue;
        if (ri == real.end() || *ri != *bi) return std::nullopt;
    }
    return real;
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
