#include "config.hpp"

#include <cstdlib>

namespace ql {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<long> parse_non_negative(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<int> parse_port(const std::string& text) {
    auto v = parse_non_negative(text);
    if (!v || *v > 65535) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<std::string> load_config_from_env(Config& cfg) {
    namespace fs = std::filesystem;
    if (auto dir = env("QUILLORANT_DATA_DIR")) {
        cfg.data_dir = *dir;
    } else if (auto xdg = env("XDG_DATA_HOME")) {
        cfg.data_dir = fs::path(*xdg) / "quillorant" / "backend";
    } else if (auto home = env("HOME")) {
        cfg.data_dir = fs::path(*home) / ".local" / "share" / "quillorant" / "backend";
    } else {
        return "no data folder: set QUILLORANT_DATA_DIR or HOME";
    }
    if (auto dir = env("QUILLORANT_STORAGE_DIR")) {
        cfg.storage_dir = *dir;
    } else {
        cfg.storage_dir = cfg.data_dir / "storage";
    }
    if (auto origin = env("QL_PAGE_ORIGIN")) cfg.page_origin = *origin;
    if (auto p = env("QL_BACKEND_PORT")) {
        auto port = parse_port(*p);
        if (!port) return "QL_BACKEND_PORT is not a port number: " + *p;
        cfg.port = *port;
    }
    if (auto ms = env("QL_BACKEND_SCAN_MS")) {
        auto v = parse_non_negative(*ms);
        if (!v || *v < 10) return "QL_BACKEND_SCAN_MS must be a number of milliseconds >= 10";
        cfg.scan_interval = std::chrono::milliseconds(*v);
    }
    if (auto ms = env("QL_BACKEND_UPLOAD_DELAY_MS")) {
        auto v = parse_non_negative(*ms);
        if (!v) return "QL_BACKEND_UPLOAD_DELAY_MS must be a number of milliseconds";
        cfg.upload_delay = std::chrono::milliseconds(*v);
    }
    if (auto ms = env("QL_BACKEND_REQUEST_MS")) {
        auto v = parse_non_negative(*ms);
        if (!v || *v < 100) return "QL_BACKEND_REQUEST_MS must be a number of milliseconds >= 100";
        cfg.request_time = std::chrono::milliseconds(*v);
    }
    return std::nullopt;
}

}  // namespace ql
