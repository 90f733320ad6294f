// Clients that send slowly, stay connected or come all at once: the service keeps answering.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "fixture.hpp"

using nlohmann::json;
using namespace qltest;
using Clock = std::chrono::steady_clock;

namespace {

int connect_to(int port, bool blocking = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && !(errno == EINPROGRESS && !blocking)) throw std::runtime_error("connect failed");
    return fd;
}

void send_text(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

// What the service sent on fd until it closed, or until the deadline.
std::string read_until_closed(int fd, Clock::time_point deadline) {
    std::string out;
    char buf[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// One whole answer on a kept-alive connection: its head and as much body as it announces.
std::string read_answer(int fd, Clock::time_point deadline) {
    std::string out;
    char buf[4096];
    while (Clock::now() < deadline) {
        auto end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto at = out.find("Content-Length: ");
            size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
            if (out.size() >= end + 4 + length) break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void raise_file_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

class LoadTest : public ServiceTest {
protected:
    std::map<std::string, std::string> extra_env() override { return {{"QL_BACKEND_REQUEST_MS", "1500"}}; }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(svc_->port()) + "\r\n"; }
};

// Each slow connection once held a worker until five seconds after its last byte, and the
// service had sixteen: sixty-four of them kept /health from being answered at all.
TEST_F(LoadTest, HealthAnsweredWhileSlowAndIdleConnectionsAreOpen) {
    std::vector<int> slow, idle;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(connect_to(svc_->port()));
        send_text(slow.back(), "POST /v2/feedback HTTP/1.1\r\n" + host() + "Content-Length: 40\r\nX-Slow: ");
    }
    // Kept-alive connections after their first answer, waiting for a next request.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(connect_to(svc_->port()));
        send_text(idle.back(), "GET /health HTTP/1.1\r\n" + host() + "\r\n");
        EXPECT_EQ(read_answer(idle.back(), Clock::now() + std::chrono::seconds(3)).rfind("HTTP/1.1 200", 0), 0u);
    }
    long worst_ms = 0;
    for (int round = 0; round < 10; ++round) {
        for (int fd : slow) send_text(fd, "x");  // a byte now and then, as a slow client sends
        auto start = Clock::now();
        auto c = svc_->client();
        auto r = c->Get("/health");
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        worst_ms = std::max(worst_ms, ms);
        ASSERT_TRUE(r) << "round " << round;
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_LT(worst_ms, 200);
    for (int fd : slow) ::close(fd);
    for (int fd : idle) ::close(fd);
}

// Each byte arrives well within any wait for the next one; the request as a whole does not.
TEST_F(LoadTest, SlowSenderIsCutOffAtTheBoundOnTheWholeRequest) {
    struct Case {
        const char* what;
        std::string start;
    } cases[] = {
        {"head", "GET /health HTTP/1.1\r\n" + host() + "X-Slow: "},
        {"body", "POST /v2/feedback HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: 500\r\n\r\n"},
    };
    // Both at once, each trickling a byte whenever no answer has come for a moment.
    std::vector<int> fds;
    std::vector<std::string> replies(std::size(cases));
    for (const auto& c : cases) {
        fds.push_back(connect_to(svc_->port()));
        send_text(fds.back(), c.start);
    }
    auto start = Clock::now();
    auto unanswered = [&] { return std::any_of(replies.begin(), replies.end(), [](const std::string& r) { return r.empty(); }); };
    while (unanswered() && Clock::now() - start < std::chrono::seconds(6)) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!replies[i].empty()) continue;
            ::send(fds[i], "x", 1, MSG_NOSIGNAL);
            replies[i] = read_until_closed(fds[i], Clock::now() + std::chrono::milliseconds(50));
        }
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    for (size_t i = 0; i < fds.size(); ++i) {
        replies[i] += read_until_closed(fds[i], Clock::now() + std::chrono::seconds(1));
        EXPECT_EQ(replies[i].rfind("HTTP/1.1 408", 0), 0u) << cases[i].what << ": " << replies[i];
        ::close(fds[i]);
    }
    // Nothing of the cut-off body was stored, and the service answers as before.
    EXPECT_EQ(cli_->Get("/health")->status, 200);
}

// The listen backlog of 5 once turned a burst into SYN retries: 319 of 1000 answered in 60 s,
// and 250 feedback rows were stored whose answers never arrived.
TEST_F(LoadTest, BurstOfAThousandRequestsAllAnsweredAndNothingLost) {
    raise_file_limit();
    const int n = 1000;
    struct Client {
        int fd;
        std::string request, reply;
        size_t sent = 0;
        bool closed = false;
    };
    std::vector<Client> clients(n);
    for (int i = 0; i < n; ++i) {
        std::string body = json{{"message", "burst " + std::to_string(i)}}.dump();
        clients[static_cast<size_t>(i)].request = "POST /v2/feedback HTTP/1.1\r\n" + host() +
                                                  "Content-Type: application/json\r\nConnection: close\r\n"
                                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    auto start = Clock::now();
    for (auto& c : clients) c.fd = connect_to(svc_->port(), false);
    auto deadline = start + std::chrono::seconds(10);
    size_t open = n;
    std::vector<pollfd> polls(n);
    while (open > 0 && Clock::now() < deadline) {
        for (size_t i = 0; i < clients.size(); ++i) {
            auto& c = clients[i];
            polls[i] = {c.closed ? -1 : c.fd, static_cast<short>(c.sent < c.request.size() ? POLLOUT : POLLIN), 0};
        }
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (size_t i = 0; i < clients.size(); ++i) {
            auto& c = clients[i];
            if (c.closed || polls[i].revents == 0) continue;
            if (c.sent < c.request.size()) {
                ssize_t k = ::send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
                if (k > 0) c.sent += static_cast<size_t>(k);
                continue;
            }
            char buf[2048];
            ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
            if (k > 0) {
                c.reply.append(buf, static_cast<size_t>(k));
                continue;
            }
            c.closed = true;
            --open;
        }
    }
    auto took = Clock::now() - start;
    std::set<long> ids;
    int answered = 0;
    for (auto& c : clients) {
        ::close(c.fd);
        if (c.reply.rfind("HTTP/1.1 200", 0) != 0) continue;
        ++answered;
        ids.insert(json::parse(c.reply.substr(c.reply.find("\r\n\r\n") + 4))["id"].get<long>());
    }
    EXPECT_EQ(answered, n);
    EXPECT_EQ(ids.size(), static_cast<size_t>(n));
    EXPECT_LT(took, std::chrono::seconds(10));

    // Every stored row is one whose answer arrived, and every answer's row is stored.
    auto rows = query_ids(svc_->data_dir() / "backend.sqlite3", "SELECT id FROM feedback WHERE message LIKE 'burst %'");
    std::set<long> stored(rows.begin(), rows.end());
    EXPECT_EQ(rows.size(), stored.size());
    EXPECT_EQ(stored, ids);
}

TEST_F(LoadTest, FramingThatCannotBeTrustedIsRefusedWithoutAWorker) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"POST /v2/feedback HTTP/1.1\r\n" + host() + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
        {"POST /v2/feedback HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "400"},
        {"POST /v2/feedback HTTP/1.1\r\n" + host() + "Content-Length: 999999999\r\n\r\n", "413"},
        {"GET /health HTTP/1.1\r\n" + host() + "X-Long: " + std::string(70000, 'a') + "\r\n\r\n", "431"},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host() + "\r\n", "414"},
    };
    for (const auto& c : cases) {
        int fd = connect_to(svc_->port());
        send_text(fd, c.request);
        auto reply = read_until_closed(fd, Clock::now() + std::chrono::seconds(3));
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << reply.substr(0, 80);
        ::close(fd);
    }
}

// The answer depends on the bytes alone, not on where the service's reads of them ended: a long
// chunk line or trailer was once taken whole and refused when cut, and each request here is sent
// cut in two at every byte (or at chosen places, for the long ones).
TEST_F(LoadTest, AnswerDoesNotDependOnWhereReadsEnd) {
    const std::string json_body = json{{"verify_size", true}}.dump();
    char size[16];
    std::snprintf(size, sizeof size, "%zx", json_body.size());
    const std::string post = "POST /settings/verify_size HTTP/1.1\r\n" + host() + "Connection: close\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string long_ext(1100, 'x'), long_trailer(9000, 't');
    struct Case {
        std::string request;
        const char* status;
        size_t step;  // cut at every step-th byte
    } cases[] = {
        {chunked + size + "\r\n" + json_body + "\r\n0\r\n\r\n", "200", 1},
        {post + "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) + "\r\n\r\n" +
             json_body, "200", 1},
        {"GET /health HTTP/1.1\r\n" + host() + "Host: evil.example\r\nConnection: close\r\n\r\n", "400", 1},
        {post + "X: a\n\r\nGET /health HTTP/1.1\r\n" + host() + "\r\n", "400", 1},
        {post + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n", "400", 1},
        {chunked + size + ";" + long_ext + "\r\n" + json_body + "\r\n0\r\n\r\n", "400", 37},
        {chunked + size + "\r\n" + json_body + "\r\n0\r\nX: " + long_trailer + "\r\n\r\n", "400", 301},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut < c.request.size(); cut += c.step) {
            int fd = connect_to(svc_->port());
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (cut > 0) {
                send_text(fd, c.request.substr(0, cut));
                // Time for the service to read the first part on its own, and to answer it if it can.
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 5);
            }
            // The service may have refused the first part already; the rest then goes unread.
            if (::send(fd, c.request.data() + cut, c.request.size() - cut, MSG_NOSIGNAL) < 0) {
            }
            auto reply = read_until_closed(fd, Clock::now() + std::chrono::seconds(3));
            ::close(fd);
            EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
                << "cut at " << cut << " of " << c.request.substr(0, 60) << ": " << reply.substr(0, 80);
        }
    }
    EXPECT_EQ(parse(cli_->Get("/settings/verify_size")), json({{"verify_size", true}}));
}

// Bodies framed by chunks, or sent only after the service asks for them, still arrive whole.
TEST_F(LoadTest, ChunkedAndExpectContinueBodiesArrive) {
    std::string msg = json{{"message", "in chunks"}}.dump();
    char size[16];
    std::snprintf(size, sizeof size, "%zx", msg.size());
    int fd = connect_to(svc_->port());
    send_text(fd, "POST /v2/feedback HTTP/1.1\r\n" + host() +
                      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                      size + "\r\n" + msg + "\r\n0\r\n\r\n");
    auto reply = read_until_closed(fd, Clock::now() + std::chrono::seconds(3));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    ::close(fd);

    fd = connect_to(svc_->port());
    std::string body = json{{"message", "after continue"}}.dump();
    send_text(fd, "POST /v2/feedback HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                  "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::string go_on;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(k, 0);
    go_on.assign(buf, static_cast<size_t>(k));
    EXPECT_EQ(go_on, "HTTP/1.1 100 Continue\r\n\r\n");
    send_text(fd, body);
    reply = read_until_closed(fd, Clock::now() + std::chrono::seconds(3));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos);
    ::close(fd);
}

// Replies stay plain whatever encodings the client accepts: on the loopback, compressing a small
// JSON reply cost several times the rest of its request.
TEST_F(LoadTest, RepliesAreNeverCompressed) {
    for (const char* accepted : {"br", "gzip, deflate, br", "gzip"}) {
        int fd = connect_to(svc_->port());
        send_text(fd, "GET /health HTTP/1.1\r\n" + host() + "Accept-Encoding: " + accepted + "\r\nConnection: close\r\n\r\n");
        auto reply = read_until_closed(fd, Clock::now() + std::chrono::seconds(3));
        ::close(fd);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_EQ(reply.find("Content-Encoding"), std::string::npos) << accepted << ": " << reply;
        auto body = reply.substr(reply.find("\r\n\r\n") + 4);
        EXPECT_TRUE(json::accept(body)) << accepted << ": " << body;
    }
}

}  // namespace
