#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ql {

// Everything the service reads from its environment, resolved once at start.
struct Config {
    int port = 8001;
    std::filesystem::path data_dir;
    std::filesystem::path storage_dir;
    std::string page_origin = "webshell://localhost";
    std::chrono::milliseconds scan_interval{5000};
    // Pause before each file's copy; only tests set it, to watch uploads in flight.
    std::chrono::milliseconds upload_delay{0};
    // The most a request's head and body may take to arrive, from its first byte.
    std::chrono::milliseconds request_time{10000};
};

// Reads QUILLORANT_DATA_DIR, XDG_DATA_HOME, HOME, QUILLORANT_STORAGE_DIR,
// QL_PAGE_ORIGIN, QL_BACKEND_PORT, QL_BACKEND_SCAN_MS, QL_BACKEND_UPLOAD_DELAY_MS,
// QL_BACKEND_REQUEST_MS.
// Returns an error text when a value is unusable.
std::optional<std::string> load_config_from_env(Config& cfg);

std::optional<int> parse_port(const std::string& text);

}  // namespace ql
