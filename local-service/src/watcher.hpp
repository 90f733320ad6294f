#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store.hpp"
#include "wakeup.hpp"

namespace ql {

std::vector<std::string> default_file_types();
// ".JPG", " jpg " -> ".jpg"; nothing for text that names no extension.
std::optional<std::string> normalize_extension(const std::string& text);
std::vector<std::string> load_file_types(Store& store);
void save_file_types(Store& store, const std::vector<std::string>& exts);

// The files of one watched folder whose extension is watched. Folders in skip
// (the service's own data) are never entered.
std::vector<SeenFile> scan_folder(const Folder& folder, const std::vector<std::string>& exts,
                                  const std::vector<std::filesystem::path>& skip);

// Scans every watched folder at start, whenever it is rung (folders or file
// types changed) and every interval, and queues new and changed files.
class Watcher {
public:
    Watcher(Store& store, std::chrono::milliseconds interval,
            std::vector<std::filesystem::path> skip, Wakeup& uploader);
    ~Watcher();
    void start();
    void stop();
    Wakeup& doorbell() { return wake_; }

private:
    void run();
    Store& store_;
    std::chrono::milliseconds interval_;
    std::vector<std::filesystem::path> skip_;
    Wakeup& uploader_;
    Wakeup wake_;
    std::thread thread_;
};

}  // namespace ql
