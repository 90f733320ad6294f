#include "request_framing.hpp"

#include <optional>

namespace ql {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::size_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v;
}

// The size of a chunk line ("1a2;ext=x"), or nothing when it is not hex.
std::optional<std::size_t> chunk_size(std::string_view line) {
    line = trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 15) return std::nullopt;
    std::size_t v = 0;
    for (char c : line) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::size_t>(d);
    }
    return v;
}

// Walks the chunks that follow the head; the same states as the request as a whole.
FramedRequest frame_chunks(std::string_view in, FramedRequest r, std::size_t max_body) {
    std::size_t pos = r.head_size, data = 0;
    for (;;) {
        std::size_t eol = in.find(kCrlf, pos);
        if (eol == std::string_view::npos) {
            // A size line is a few digits; a long run without its end is no chunk.
            r.state = in.size() - pos > 1024 ? Framing::malformed : Framing::incomplete;
            return r;
        }
        auto size = chunk_size(in.substr(pos, eol - pos));
        if (!size) {
            r.state = Framing::malformed;
            return r;
        }
        pos = eol + 2;
        if (*size == 0) break;
        data += *size;
        if (data > max_body) {
            r.state = Framing::body_too_large;
            return r;
        }
        if (in.size() < pos + *size + 2) {
            r.state = Framing::incomplete;
            return r;
        }
        if (in.substr(pos + *size, 2) != kCrlf) {
            r.state = Framing::malformed;
            return r;
        }
        pos += *size + 2;
    }
    // Trailer lines, if any, end with a blank line as the head does.
    if (in.substr(pos, 2) == kCrlf) {
        r.size = pos + 2;
    } else {
        std::size_t end = in.find("\r\n\r\n", pos);
        if (end == std::string_view::npos) {
            r.state = in.size() - pos > 8192 ? Framing::malformed : Framing::incomplete;
            return r;
        }
        r.size = end + 4;
    }
    r.state = Framing::complete;
    return r;
}

}  // namespace

FramedRequest frame_request(std::string_view in, const FramingLimits& limits) {
    FramedRequest r;
    std::size_t end = in.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        r.state = in.size() > limits.max_head ? Framing::head_too_large : Framing::incomplete;
        return r;
    }
    if (end + 4 > limits.max_head) {
        r.state = Framing::head_too_large;
        return r;
    }
    r.head_size = end + 4;

    std::optional<std::size_t> length;
    bool chunked = false, other_coding = false;
    std::size_t pos = in.find(kCrlf) + 2;  // past the request line
    while (pos < end + 2) {
        std::size_t eol = in.find(kCrlf, pos);
        std::string_view line = in.substr(pos, eol - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
            if (same_letters(name, "Content-Length")) {
                auto v = decimal(value);
                // Two lengths that disagree leave the end of the request to guesswork.
                if (!v || (length && *length != *v)) {
                    r.state = Framing::malformed;
                    return r;
                }
                length = v;
            } else if (same_letters(name, "Transfer-Encoding")) {
                std::size_t comma = value.rfind(',');
                std::string_view last = trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
                if (same_letters(last, "chunked"))
                    chunked = true;
                else
                    other_coding = true;
            } else if (same_letters(name, "Expect") && same_letters(value, "100-continue")) {
                r.expects_continue = true;
                r.withheld.push_back({pos, eol + 2 - pos});
            } else if (same_letters(name, "Accept-Encoding")) {
                r.withheld.push_back({pos, eol + 2 - pos});
            }
        }
        pos = eol + 2;
    }
    // A body whose end cannot be found, or that two headers frame differently, is refused
    // rather than guessed at: a wrong guess would read the next request as this one's body.
    if (other_coding || (chunked && length)) {
        r.state = Framing::malformed;
        return r;
    }
    if (chunked) return frame_chunks(in, r, limits.max_body);
    std::size_t body = length.value_or(0);
    if (body > limits.max_body) {
        r.state = Framing::body_too_large;
        return r;
    }
    if (in.size() - r.head_size < body) return r;
    r.state = Framing::complete;
    r.size = r.head_size + body;
    return r;
}

}  // namespace ql
