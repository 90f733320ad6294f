// The service frames each request itself and then lets the library read it: both must read the
// same request out of the same bytes, or the framing must refuse it. The first input byte picks
// where the bytes are cut into reads; the rest are what a client sends on one connection.
//
// For every request on the connection:
// - the framing's answer for the bytes before any cut is "incomplete" or its answer for them all;
// - a complete request, handed to the library as the service hands it, is read there with the
//   same method, target, version, fields and body, and ends where the framing says it ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../framing_check.hpp"

namespace {

void require(const std::string& fault) {
    if (fault.empty()) return;
    std::fprintf(stderr, "request_framing_fuzz: %s\n", fault.c_str());
    std::abort();
}

// Where the reads end: every point on a short input, else points the seed chooses, with those
// right after each CR and LF among them.
std::vector<std::size_t> choose_cuts(std::uint8_t seed, std::string_view bytes) {
    std::vector<std::size_t> cuts;
    if (bytes.size() <= 700) {
        for (std::size_t i = 1; i < bytes.size(); ++i) cuts.push_back(i);
        return cuts;
    }
    std::uint32_t x = 0x9e3779b9u ^ (seed * 0x01000193u);
    for (int i = 0; i < 96; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        cuts.push_back(1 + x % (bytes.size() - 1));
    }
    for (std::size_t i = 0, n = 0; i + 1 < bytes.size() && n < 96; ++i)
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            cuts.push_back(i + 1);
            ++n;
        }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const ql::FramingLimits limits;
    static qltest::LibraryReader library(limits.max_body);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::size_t> cuts = choose_cuts(data[0], bytes);

    std::size_t start = 0;
    for (int request = 0; request < 8 && start < bytes.size(); ++request) {
        std::string_view rest = bytes.substr(start);
        std::vector<std::size_t> local;  // the cuts, as places in this request
        for (std::size_t cut : cuts)
            if (cut > start) local.push_back(cut - start);
        ql::FramedRequest f = ql::frame_request(rest, limits);
        require(qltest::decided_alike_at_cuts(rest, f, local, limits));
        if (f.state != ql::Framing::complete) break;
        if (f.size == 0 || f.size > rest.size() || f.head_size > f.size) require("framed size out of range");
        bool goes_on = false;
        require(qltest::library_reads_alike(rest, f, local, library, goes_on));
        if (!goes_on) break;
        start += f.size;
    }
    return 0;
}
