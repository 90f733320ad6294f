#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "api_error.hpp"

namespace ql {

// The operator's feed of client versions and notices, a JSON file read on
// every request so that edits take effect at once:
//   {"versions": [{"platform": "windows", "channel": "stable", "latest": "1.1.0",
//                  "mandatory": false, "notes": "...", "download_url": "..."}],
//    "messages": [{"id": 1, "title": "...", "body": "...", "link_url": "...",
//                  "severity": "warning", "platforms": ["windows"], "channels": ["stable"]}]}
// A missing file means no version information and no notices.
std::variant<nlohmann::json, ApiError> client_version_reply(const std::filesystem::path& feed_file,
                                                           const std::string& platform,
                                                           const std::string& channel,
                                                           const std::string& current);

std::variant<nlohmann::json, ApiError> messages_reply(const std::filesystem::path& feed_file,
                                                     const std::string& platform,
                                                     const std::string& channel);

// True when dotted version a is newer than b ("1.10.0" > "1.9.2"); a text part
// that is not a number compares as text.
bool version_newer(const std::string& a, const std::string& b);

}  // namespace ql
