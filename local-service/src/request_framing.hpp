#pragma once

#include <cstddef>
#include <string_view>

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

struct FramedRequest {
    Framing state = Framing::incomplete;
    std::size_t head_size = 0;  // through the blank line; 0 until the head is complete
    std::size_t size = 0;       // head and body; set when complete
    bool expects_continue = false;
    // The "Expect: 100-continue" line, start and length, so that it can be taken out once
    // the body has been asked for and has arrived.
    std::size_t expect_at = 0;
    std::size_t expect_len = 0;
};

FramedRequest frame_request(std::string_view received, const FramingLimits& limits);

}  // namespace ql
