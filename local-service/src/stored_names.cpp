#include "stored_names.hpp"

namespace ql {

namespace {

// The length of the UTF-8 character at the start of `text`, or 0 when none begins there:
// shortest forms only, no surrogates, nothing past U+10FFFF, as JSON text requires.
size_t utf8_length(std::string_view text) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    auto follows = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return byte(i) >= lo && byte(i) <= hi; };
    unsigned b = byte(0);
    if (text.empty()) return 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return follows(1) ? 2 : 0;
    if (b == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return follows(1) && follows(2) ? 3 : 0;
    if (b == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
    if (b == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
    if (b == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
    return 0;
}

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // only the upper-case digits that the form writes
}

}  // namespace

bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        size_t n = utf8_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string listed_text(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        size_t n = utf8_length(bytes);
        if (n == 0 || bytes[0] == '%') {
            auto b = static_cast<unsigned char>(bytes[0]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::optional<std::string> name_of_form(std::string_view listed) {
    std::string name;
    name.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] != '%') {
            name += listed[i];
            continue;
        }
        if (i + 2 >= listed.size()) return std::nullopt;
        int hi = hex_value(listed[i + 1]), lo = hex_value(listed[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Only the one spelling that the form of that very name gives.
    if (is_utf8(name) || listed_text(name) != listed) return std::nullopt;
    return name;
}

}  // namespace ql
