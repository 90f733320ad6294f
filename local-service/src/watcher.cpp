/*
 * Finds the files to back up and queues them. The wanted extensions come from the "filetypes"
 * setting, stored as a JSON array, or from a built-in list when that setting is absent.
 * scan_folder walks one watched folder, keeping regular files whose lowercased extension is wanted
 * and skipping any folder equivalent to a skip path. The Watcher thread scans every stored folder
 * on each pass and gives the result to Store::apply_scan. When a pass queues anything, it rings
 * the uploader's doorbell.
 */
#include "watcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "file_handle.hpp"
#include "text.hpp"

namespace ql {
namespace fs = std::filesystem;

std::vector<std::string> default_file_types() {
    return {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic",
            ".dng", ".cr2", ".cr3", ".nef", ".arw", ".orf", ".rw2", ".raf", ".srw"};
}

// " JPG " becomes ".jpg", while "", "." and "..jpg" yield nothing.
std::optional<std::string> normalize_extension(const std::string& text) {
    std::string e = lower_ascii(trim(text));
    if (e.empty() || e == ".") return std::nullopt;
    if (e.front() != '.') e.insert(e.begin(), '.');
    // An extension is one name step: no separators, no further dots at its start.
    if (e.find_first_of("/\\", 0) != std::string::npos || e.find('\0') != std::string::npos ||
        e[1] == '.')
        return std::nullopt;
    return e;
}

// A setting that fails to parse, or is not an array, gives an empty list, and scan_folder then
// finds nothing; non-string entries are dropped.
std::vector<std::string> load_file_types(Store& store) {
    auto text = store.setting("filetypes");
    if (!text) return default_file_types();
    auto j = nlohmann::json::parse(*text, nullptr, false);
    std::vector<std::string> out;
    if (j.is_array())
        for (const auto& e : j)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

void save_file_types(Store& store, const std::vector<std::string>& exts) {
    store.set_setting("filetypes", nlohmann::json(exts).dump());
}

namespace {


// This compares the folders on disk rather than their spelling, and a skip path that cannot be
// checked counts as no match.
bool is_skipped(const fs::path& dir, const std::vector<fs::path>& skip) {
    std::error_code ec;
    for (const auto& s : skip)
        if (fs::equivalent(dir, s, ec)) return true;
    return false;
}

}  // namespace

std::vector<SeenFile> scan_folder(const Folder& folder, const std::vector<std::string>& exts,
                                  const std::vector<fs::path>& skip) {
    std::vector<SeenFile> out;
    std::set<std::string> wanted(exts.begin(), exts.end());
    if (wanted.empty()) return out;
    fs::path root(folder.path);
    std::error_code ec;
    if (!fs::is_directory(root, ec) || is_skipped(root, skip)) return out;

    // The checks follow symlinks, so a link to a regular file counts, and "IMG.JPG" matches
    // ".jpg". A file whose stat fails is left out.
    auto consider = [&](const fs::directory_entry& e) {
        std::error_code fec;
        if (!e.is_regular_file(fec)) return;
        if (!wanted.count(lower_ascii(e.path().extension().string()))) return;
        // stat() and not last_write_time(): the uploader records what fstat()
        // says, and both sides must count time the same way.
        struct stat st {};
        if (!stat_path(e.path().string(), st)) return;
        SeenFile f;
        // The path is "/"-separated and relative to the watched folder.
        f.rel_path = e.path().lexically_relative(root).generic_string();
        f.source_path = e.path().string();
        f.size = static_cast<std::int64_t>(st.st_size);
        f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.push_back(std::move(f));
    };

    if (folder.recursive) {
        // Folders that cannot be read are passed over. Any other error ends the walk, keeping what
        // was found so far, and a skipped folder is not entered.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code dec;
            if (it->is_directory(dec) && !it->is_symlink(dec) && is_skipped(it->path(), skip)) {
                it.disable_recursion_pending();
                continue;
            }
            consider(*it);
        }
    } else {
        fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) consider(*it);
    }
    std::sort(out.begin(), out.end(), [](const SeenFile& a, const SeenFile& b) { return a.rel_path < b.rel_path; });
    return out;
}

Watcher::Watcher(Store& store, std::chrono::milliseconds interval, std::vector<fs::path> skip,
                 Wakeup& uploader)
    : store_(store), interval_(interval), skip_(std::move(skip)), uploader_(uploader) {}

Watcher::~Watcher() { stop(); }

void Watcher::start() { thread_ = std::thread([this] { run(); }); }

void Watcher::stop() {
    wake_.stop();
    if (thread_.joinable()) thread_.join();
}

// The do-while scans once before the first wait. File types are reloaded on each pass, so a
// changed setting applies to the next scan. A stop ends the loop between folders or at the wait.
void Watcher::run() {
    do {
        try {
            auto exts = load_file_types(store_);
            int queued = 0;
            for (const auto& folder : store_.folders()) {
                if (wake_.stopping()) return;
                queued += store_.apply_scan(folder, scan_folder(folder, exts, skip_));
            }
            if (queued > 0) uploader_.ring();
        } catch (const std::exception& e) {
            std::cerr << "quillorant-backend: scan failed: " << e.what() << std::endl;
        }
    } while (wake_.wait_for(interval_));
}

}  // namespace ql
