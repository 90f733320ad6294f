#include "client_feed.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace ql {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::variant<json, ApiError> read_feed(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(file, ec)) return json::object();
        return ApiError{500, "client feed cannot be read"};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return ApiError{500, "client feed is not a JSON object"};
    return j;
}

// An entry without a list for the key applies to every value.
bool listed(const json& entry, const char* key, const std::string& value) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_array()) return true;
    for (const auto& v : *it)
        if (v.is_string() && v.get<std::string>() == value) return true;
    return false;
}

std::string text_or(const json& e, const char* key, const std::string& fallback) {
    auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : fallback;
}

json text_or_null(const json& e, const char* key) {
    auto it = e.find(key);
    return it != e.end() && it->is_string() ? *it : json(nullptr);
}

std::vector<std::string> split_dots(const std::string& v) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : v) {
        if (c == '.') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool version_newer(const std::string& a, const std::string& b) {
    auto pa = split_dots(a), pb = split_dots(b);
    size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        std::string x = i < pa.size() ? pa[i] : "0";
        std::string y = i < pb.size() ? pb[i] : "0";
        if (all_digits(x) && all_digits(y)) {
            long xi = std::stol(x), yi = std::stol(y);
            if (xi != yi) return xi > yi;
        } else if (x != y) {
            return x > y;
        }
    }
    return false;
}

std::variant<json, ApiError> client_version_reply(const fs::path& feed_file, const std::string& platform,
                                                 const std::string& channel, const std::string& current) {
    auto r = read_feed(feed_file);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const json& feed = std::get<json>(r);
    auto versions = feed.find("versions");
    if (versions == feed.end() || !versions->is_array()) return json(nullptr);
    for (const auto& v : *versions) {
        if (!v.is_object()) continue;
        if (text_or(v, "platform", "") != platform || text_or(v, "channel", "") != channel) continue;
        std::string latest = text_or(v, "latest", "");
        if (latest.empty()) continue;
        auto m = v.find("mandatory");
        return json{{"latest", latest},
                    {"current", current},
                    {"mandatory", m != v.end() && m->is_boolean() && m->get<bool>()},
                    {"notes", text_or_null(v, "notes")},
                    {"download_url", text_or_null(v, "download_url")},
                    {"has_update", current.empty() || version_newer(latest, current)}};
    }
    return json(nullptr);
}

std::variant<json, ApiError> messages_reply(const fs::path& feed_file, const std::string& platform,
                                           const std::string& channel) {
    auto r = read_feed(feed_file);
    if (auto* e = std::get_if<ApiError>(&r)) return *e;
    const json& feed = std::get<json>(r);
    json out = json::array();
    auto messages = feed.find("messages");
    if (messages != feed.end() && messages->is_array()) {
        for (const auto& m : *messages) {
            if (!m.is_object() || !listed(m, "platforms", platform) || !listed(m, "channels", channel)) continue;
            json msg = m;
            msg.erase("platforms");
            msg.erase("channels");
            out.push_back(std::move(msg));
        }
    }
    return json{{"messages", out}};
}

}  // namespace ql
