#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Where one HTTP/1.1 request ends in the bytes received so far, and what it says. The library
// reads the request again after this; whatever the two could read differently (bare LF, a coding
// other than plain chunked, two Hosts, trailers, ...) is refused here, so that both always see one
// request. Every decision depends on the bytes alone: once a prefix of them is decided, every
// longer run of the same bytes is decided the same way, however the reads were cut.
enum class Framing {
    incomplete,       // more bytes are needed
    complete,         // size bytes hold the whole request
    head_too_large,   // no end of the head within the head limit, or a field line past the line limit
    target_too_long,  // a request line past the line limit
    body_too_large,   // the body is, or has grown, past the body limit
    malformed,        // a request the library could read otherwise (answered with 400)
};

struct FramingLimits {
    std::size_t max_head = 64 * 1024;
    std::size_t max_body = 32u << 20;
};

struct Span {
    std::size_t at = 0;
    std::size_t len = 0;
};

// One field with a value; a field with an empty value counts as absent, as it does for the
// library. Name and value point into the bytes framed.
struct Field {
    std::string_view name;
    std::string_view value;  // without the spaces and tabs around it
    Span line;               // CRLF included
    // Taken out before the library reads the request: "Expect: 100-continue" (the body has been
    // asked for and has arrived) and every "Accept-Encoding". Replies never travel further than
    // the loopback, where compressing them costs more than it saves: the library's Brotli at its
    // top quality took 0.8 ms for each small JSON reply, five times the rest of the request.
    bool withheld = false;
};

struct FramedRequest {
    Framing state = Framing::incomplete;
    std::size_t head_size = 0;  // through the blank line; 0 until the head is complete and sound
    std::size_t size = 0;       // head and body; set when complete
    bool expects_continue = false;
    // Set once the head is complete and sound.
    std::string_view method, target, version;
    std::vector<Field> fields;
    std::vector<Span> body;  // the body's bytes: one span, or one for each chunk's data
};

FramedRequest frame_request(std::string_view received, const FramingLimits& limits);

// Takes the withheld lines of a complete request out of its start in `received`; the request's
// size afterwards.
std::size_t withhold_lines(std::string& received, const FramedRequest& request);

}  // namespace ql
