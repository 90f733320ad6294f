#include "request_framing.hpp"

#include <optional>

namespace ql {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// The library's own limit on a request line and on a field line, CRLF included.
constexpr std::size_t kLineMax = 8192;
// A chunk's size line is a few digits; extensions are allowed but nothing reads them.
constexpr std::size_t kChunkLineMax = 1024;
constexpr std::size_t kNone = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool starts_with_letters(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && same_letters(s.substr(0, prefix.size()), prefix);
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space_or_tab(s.front())) s.remove_prefix(1);
    while (!s.empty() && space_or_tab(s.back())) s.remove_suffix(1);
    return s;
}

bool token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != kNone;
}

bool token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!token_char(c)) return false;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte no head may hold: a control other than HT (NUL among them), a LF without its CR
// before it, or a CR without its LF after it. A CR that ends what has arrived is not decided yet.
std::size_t bad_head_byte(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            if (i + 1 < s.size() && s[i + 1] != '\n') return i;
        } else if (c == '\n') {
            if (i == 0 || s[i - 1] != '\r') return i;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return i;
        }
    }
    return kNone;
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

// The size on a chunk line: hex digits, then at most an extension after ';'. The library takes
// the digits and skips the rest of the line whatever it holds, so anything looser here ("+5",
// "0x5", " 5", a bare LF) would read as another size there.
std::optional<std::size_t> chunk_size(std::string_view line) {
    std::size_t i = 0, v = 0;
    for (; i < line.size() && hex_digit(line[i]) >= 0; ++i) {
        if (i == 15) return std::nullopt;
        v = v * 16 + static_cast<std::size_t>(hex_digit(line[i]));
    }
    if (i == 0) return std::nullopt;
    std::string_view rest = line.substr(i);
    if (rest.empty()) return v;
    while (!rest.empty() && space_or_tab(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != ';') return std::nullopt;
    for (char c : rest) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return std::nullopt;
    }
    return v;
}

// The target as the library takes it: visible characters, no fragment (the library drops it, and
// the handler would see another target), at most a path and a query.
bool sound_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '#') return false;
    }
    int pieces = 0;
    for (std::size_t at = 0; at <= t.size();) {
        std::size_t q = t.find('?', at);
        if (q == kNone) q = t.size();
        if (q > at) ++pieces;
        at = q + 1;
    }
    return pieces <= 2;
}

bool method_known(std::string_view m) {
    for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
        if (m == known) return true;
    return false;
}

// Walks the chunks that follow the head; the same states as the request as a whole.
FramedRequest frame_chunks(std::string_view in, FramedRequest r, std::size_t max_body) {
    std::size_t pos = r.head_size, data = 0;
    for (;;) {
        // Only the first kChunkLineMax bytes are looked at, so the answer for a long line does not
        // depend on how much of it had arrived.
        std::size_t eol = in.substr(pos, kChunkLineMax).find(kCrlf);
        if (eol == kNone) {
            r.state = in.size() - pos >= kChunkLineMax ? Framing::malformed : Framing::incomplete;
            return r;
        }
        auto size = chunk_size(in.substr(pos, eol));
        if (!size) {
            r.state = Framing::malformed;
            return r;
        }
        pos += eol + 2;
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
        r.body.push_back({pos, *size});
        pos += *size + 2;
    }
    // The library reads no trailer fields: the last chunk must be followed by the blank line.
    if (in.size() - pos < 2) {
        r.state = Framing::incomplete;
        return r;
    }
    if (in.substr(pos, 2) != kCrlf) {
        r.state = Framing::malformed;
        return r;
    }
    r.size = pos + 2;
    r.state = Framing::complete;
    return r;
}

FramedRequest refused(Framing state) {
    FramedRequest r;
    r.state = state;
    return r;
}

}  // namespace

FramedRequest frame_request(std::string_view in, const FramingLimits& limits) {
    // The end of the head is looked for within the head limit only, and a fault in the bytes
    // before it is found in what has arrived so far; either way a longer run of the same bytes
    // gets the same answer.
    std::string_view window = in.substr(0, limits.max_head);
    std::size_t end = window.find("\r\n\r\n");
    if (end == kNone) {
        if (bad_head_byte(window) != kNone) return refused(Framing::malformed);
        return refused(in.size() >= limits.max_head ? Framing::head_too_large : Framing::incomplete);
    }
    std::string_view head = in.substr(0, end + 4);
    if (bad_head_byte(head) != kNone) return refused(Framing::malformed);

    FramedRequest r;
    std::size_t line_end = head.find(kCrlf);
    if (line_end + 2 > kLineMax) return refused(Framing::target_too_long);
    // method SP target SP version: the library splits on runs of spaces and trims tabs, so
    // anything but single spaces could split another way.
    std::string_view request_line = head.substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    std::size_t sp2 = sp1 == kNone ? kNone : request_line.find(' ', sp1 + 1);
    if (sp2 == kNone) return refused(Framing::malformed);
    r.method = request_line.substr(0, sp1);
    r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.version = request_line.substr(sp2 + 1);
    if (!method_known(r.method) || !sound_target(r.target) || (r.version != "HTTP/1.1" && r.version != "HTTP/1.0"))
        return refused(Framing::malformed);

    std::optional<std::size_t> length;
    bool chunked = false;
    int hosts = 0;
    for (std::size_t pos = line_end + 2; pos < end + 2;) {
        std::size_t eol = head.find(kCrlf, pos);
        if (eol + 2 - pos > kLineMax) return refused(Framing::head_too_large);
        std::string_view line = head.substr(pos, eol - pos);
        Span span{pos, eol + 2 - pos};
        pos = eol + 2;
        // A line that starts with a space folds onto the one before (obs-fold); the library would
        // take it as a field of its own, or drop it.
        std::size_t colon = line.find(':');
        if (colon == kNone || space_or_tab(line.front())) return refused(Framing::malformed);
        std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (!token(name)) return refused(Framing::malformed);
        bool withheld = false;
        if (same_letters(name, "Content-Length")) {
            auto v = decimal(value);
            // Two lengths that disagree leave the end of the request to guesswork.
            if (!v || (length && *length != *v)) return refused(Framing::malformed);
            length = v;
        } else if (same_letters(name, "Transfer-Encoding")) {
            // Only plain chunked: the library reads any other value, or a list ending in chunked,
            // as a body that runs to the end of the connection.
            if (chunked || !same_letters(value, "chunked")) return refused(Framing::malformed);
            chunked = true;
        } else if (same_letters(name, "Host")) {
            // The library answers to the first of two; whoever checks the other is misled.
            if (++hosts > 1) return refused(Framing::malformed);
        } else if (same_letters(name, "Content-Encoding")) {
            // The library would inflate the body past every limit set here, and hand the handler
            // another body than the one framed.
            if (!same_letters(value, "identity")) return refused(Framing::malformed);
        } else if (same_letters(name, "Content-Type")) {
            // The library reads values with their %-escapes decoded, and a form's parts into
            // files, leaving the handler an empty body.
            if (value.find('%') != kNone || starts_with_letters(value, "multipart/form-data"))
                return refused(Framing::malformed);
        } else if (same_letters(name, "Expect")) {
            if (value.find('%') != kNone) return refused(Framing::malformed);
            if (same_letters(value, "100-continue")) withheld = r.expects_continue = true;
        } else if (same_letters(name, "Accept-Encoding")) {
            withheld = true;
        } else if (same_letters(name, "REMOTE_ADDR") || same_letters(name, "REMOTE_PORT") ||
                   same_letters(name, "LOCAL_ADDR") || same_letters(name, "LOCAL_PORT")) {
            // The library files the peer's address under these names, after the sender's own.
            return refused(Framing::malformed);
        }
        if (!value.empty()) r.fields.push_back({name, value, span, withheld});
    }
    // A body whose end cannot be found, or that two headers frame differently, is refused rather
    // than guessed at: a wrong guess would read the next request as this one's body. The library
    // reads no body for GET, HEAD and OPTIONS, nor a chunked one for DELETE.
    bool bodiless = r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS";
    if ((chunked && length) || (bodiless && (chunked || length.value_or(0) > 0)) || (chunked && r.method == "DELETE"))
        return refused(Framing::malformed);

    r.head_size = head.size();
    if (chunked) return frame_chunks(in, std::move(r), limits.max_body);
    std::size_t body = length.value_or(0);
    if (body > limits.max_body) return refused(Framing::body_too_large);
    if (in.size() - r.head_size < body) return r;
    r.state = Framing::complete;
    r.size = r.head_size + body;
    if (body > 0) r.body.push_back({r.head_size, body});
    return r;
}

std::size_t withhold_lines(std::string& in, const FramedRequest& request) {
    std::size_t size = request.size;
    // From the back, so that the places of the lines before stay true.
    for (auto f = request.fields.rbegin(); f != request.fields.rend(); ++f) {
        if (!f->withheld) continue;
        in.erase(f->line.at, f->line.len);
        size -= f->line.len;
    }
    return size;
}

}  // namespace ql
