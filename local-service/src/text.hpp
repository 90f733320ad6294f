/*
 * Small ASCII-only text helpers: bytes above 0x7F are never treated as space or changed in case,
 * so UTF-8 text passes through intact.
 */
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ql {

inline std::string trim(std::string_view s) {
    // Space and the controls from tab through carriage return count as blanks.
    auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

inline std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

}  // namespace ql
