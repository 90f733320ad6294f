// The service frames each request itself and then lets the library read it; these checks hold the
// two readings side by side, for the unit tests and the fuzz target alike.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request_framing.hpp"

namespace qltest {

// One connection's bytes as the library reads them: no read goes past the next cut.
class CutStream : public httplib::Stream {
public:
    CutStream(std::string_view data, const std::vector<std::size_t>& cuts) : data_(data), cuts_(cuts) {}

    bool is_readable() const override { return pos_ < data_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override {
        auto next = std::upper_bound(cuts_.begin(), cuts_.end(), pos_);
        std::size_t limit = next == cuts_.end() ? data_.size() : std::min(*next, data_.size());
        std::size_t n = std::min(size, limit - pos_);
        std::memcpy(ptr, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        written_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8001;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::size_t consumed() const { return pos_; }
    const std::string& written() const { return written_; }

private:
    std::string_view data_;
    const std::vector<std::size_t>& cuts_;
    std::size_t pos_ = 0;
    std::string written_;
};

using FieldList = std::vector<std::pair<std::string, std::string>>;

// The library's server with a handler for every method that keeps what it was given.
class LibraryReader : public httplib::Server {
public:
    struct Seen {
        bool handled = false;
        std::string method, target, version, body;
        FieldList fields;
    };

    explicit LibraryReader(std::size_t max_body) {
        auto keep = [this](const httplib::Request& req, httplib::Response& res) {
            seen.handled = true;
            seen.method = req.method;
            seen.target = req.target;
            seen.version = req.version;
            seen.body = req.body;
            for (const auto& [name, value] : req.headers)
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                    seen.fields.emplace_back(name, value);
            res.status = 200;
        };
        Get(".*", keep);
        Post(".*", keep);
        Put(".*", keep);
        Delete(".*", keep);
        Options(".*", keep);
        Patch(".*", keep);
        set_payload_max_length(max_body);
    }

    // Reads and answers one request; whether the connection goes on.
    bool serve_one(httplib::Stream& strm) {
        seen = Seen{};
        bool closed = false;
        bool ok = process_request(strm, false, closed, nullptr);
        return ok && !closed;
    }

    Seen seen;
};

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline bool same_decision(const ql::FramedRequest& a, const ql::FramedRequest& b) {
    if (a.state != b.state) return false;
    return a.state != ql::Framing::complete || (a.size == b.size && a.head_size == b.head_size);
}

// Whether the framing, given only the bytes before each cut, said "incomplete" or what it says for
// them all; empty when it did, else what went wrong.
inline std::string decided_alike_at_cuts(std::string_view rest, const ql::FramedRequest& whole,
                                         const std::vector<std::size_t>& cuts, const ql::FramingLimits& limits) {
    for (std::size_t cut : cuts) {
        if (cut == 0) continue;
        if (cut >= rest.size()) break;
        ql::FramedRequest part = ql::frame_request(rest.substr(0, cut), limits);
        if (part.state == ql::Framing::incomplete) continue;
        if (!same_decision(part, whole))
            return "the first " + std::to_string(cut) + " bytes were decided otherwise than all of them";
        // A request complete at a cut stays so, with the same size, however much follows.
        if (whole.state == ql::Framing::complete) break;
    }
    return {};
}

// What the library said when no handler ran: only answers it gives on content the framing leaves
// to it (a Range it cannot parse, a form past its own size limit).
inline bool library_refusal_expected(const std::string& answer, const ql::FramedRequest& f) {
    auto has = [&](std::string_view name, std::string_view prefix) {
        for (const auto& field : f.fields)
            if (lowered(field.name) == name && field.value.substr(0, prefix.size()) == prefix) return true;
        return false;
    };
    if (answer.rfind("HTTP/1.1 416", 0) == 0) return has("range", "");
    if (answer.rfind("HTTP/1.1 413", 0) == 0) return has("content-type", "application/x-www-form-urlencoded");
    return false;
}

// Hands a complete request to the library as the service does (withheld lines out, the framed
// bytes only) and compares the two readings; empty when they agree, else what differs.
// `goes_on` tells whether the library keeps the connection for a next request.
inline std::string library_reads_alike(std::string_view rest, const ql::FramedRequest& f,
                                       const std::vector<std::size_t>& cuts, LibraryReader& library, bool& goes_on) {
    std::string handed(rest.substr(0, f.size));
    std::size_t size = ql::withhold_lines(handed, f);
    handed.resize(size);
    CutStream strm(handed, cuts);
    goes_on = library.serve_one(strm);
    const auto& seen = library.seen;
    if (!seen.handled) {
        if (library_refusal_expected(strm.written(), f)) return {};
        return "the library refused what the framing passed: " + strm.written().substr(0, 40);
    }
    if (strm.consumed() != size)
        return "the library's request ends at " + std::to_string(strm.consumed()) + ", the framing's at " +
               std::to_string(size);
    if (seen.method != f.method || seen.target != f.target || seen.version != f.version)
        return "request line read as " + seen.method + " " + seen.target + " " + seen.version;

    // The library keeps fields ordered by name without regard to case, in arrival order within a
    // name, with %-escapes in values decoded.
    FieldList framed;
    for (const auto& field : f.fields)
        if (!field.withheld)
            framed.emplace_back(std::string(field.name), httplib::detail::decode_url(std::string(field.value), false));
    std::stable_sort(framed.begin(), framed.end(),
                     [](const auto& a, const auto& b) { return lowered(a.first) < lowered(b.first); });
    if (framed != seen.fields) return "fields read differently";

    std::string body;
    for (const auto& span : f.body) body.append(rest.substr(span.at, span.len));
    if (body != seen.body)
        return "body read as " + std::to_string(seen.body.size()) + " bytes, framed as " + std::to_string(body.size());
    return {};
}

}  // namespace qltest
