#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ql {

// Where one HTTP/1.1 request ends in the bytes received so far, read from its
// head alone: its Content-Length, or the chunks of a chunked body.
enum class Framing {
    incomplete,      // more bytes are needed
    complete,        // size bytes hold the whole request
    head_too_large,  // no end of the head within the head limit
    body_too_large,  // the body is, or has grown, past the body limit
    malformed,       // framing headers that cannot be trusted (answered with 400)
};

struct FramingLimits {
    std::size_t max_head = 64 * 1024;
    std::size_t max_body = 32u << 20;
};

// One header line of the head, CRLF included.
struct HeadLine {
    std::size_t at = 0;
    std::size_t len = 0;
};

struct FramedRequest {
    Framing state = Framing::incomplete;
    std::size_t head_size = 0;  // through the blank line; 0 until the head is complete
    std::size_t size = 0;       // head and body; set when complete
    bool expects_continue = false;
    // Lines taken out before the library reads the request, in the order they stand: the
    // "Expect: 100-continue" line (the body has been asked for and has arrived) and every
    // "Accept-Encoding" line. Replies never travel further than the loopback, where compressing
    // them costs more than it saves: the library's Brotli at its top quality took 0.8 ms for
    // each small JSON reply, five times the rest of the request.
    std::vector<HeadLine> withheld;
};

FramedRequest frame_request(std::string_view received, const FramingLimits& limits);

}  // namespace ql
