#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <unordered_map>

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;

// The library hands each accepted socket to its task queue; this one takes it at once, on the
// accept thread, since all it does is pass the socket to the event loop.
class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

void peer_address(int fd, bool remote, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                    : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.ss_family != AF_INET) return;
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
}

// One complete request, already received, as the library's request reader sees it; the reply
// goes to the socket, waiting at most the write time for room each time.
class ReceivedRequest : public httplib::Stream {
public:
    ReceivedRequest(int fd, const char* data, std::size_t size, std::chrono::milliseconds write_time)
        : fd_(fd), data_(data), size_(size), write_ms_(static_cast<int>(write_time.count())) {}

    bool is_readable() const override { return pos_ < size_; }
    bool is_writable() const override { return wait_writable(); }

    ssize_t read(char* ptr, std::size_t size) override {
        std::size_t n = std::min(size, size_ - pos_);
        std::memcpy(ptr, data_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_writable()) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { peer_address(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { peer_address(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    bool wait_writable() const {
        pollfd p{fd_, POLLOUT, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, write_ms_);
        } while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & POLLOUT);
    }

    int fd_;
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int write_ms_;
};

// A client that closed its side before its request was taken up has gone: its request is not
// carried out, so nothing is stored that nobody will hear of.
bool peer_gone(int fd) {
    char b;
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The answer the loop gives itself, without a worker, to requests it cannot pass on.
std::string refusal(int status, const char* reason, const char* detail) {
    std::string body = std::string("{\"detail\":\"") + detail + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

struct HttpServer::Connection {
    explicit Connection(int f) : fd(f) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Phase { idle, reading, draining };
    int fd;
    Phase phase = Phase::idle;
    Clock::time_point deadline;
    std::string in;
    bool sent_continue = false;
    std::size_t request_size = 0;
    std::size_t served = 0;
};

HttpServer::HttpServer(ServerLimits limits) : limits_(limits) {
    new_task_queue = [] { return new AtOnce; };
    keep_alive_max_count_ = limits_.keep_alive_requests;
    keep_alive_timeout_sec_ = std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count());
    set_payload_max_length(limits_.framing.max_body);
}

HttpServer::~HttpServer() { stop_threads(); }

bool HttpServer::serve() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    // The library listens with a backlog of 5: a burst of connections overflowed it and waited out
    // the clients' SYN retries, seconds each. Listening again on the bound socket widens it.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, limits_.backlog);

    loop_ = std::thread([this] { run_loop(); });
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { run_worker(); });
    bool ok = listen_after_bind();
    stop_threads();
    return ok;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    {
        std::lock_guard lock(inbox_mu_);
        accepted_.push_back(sock);
    }
    wake_loop();
    return true;
}

void HttpServer::wake_loop() {
    std::uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) < 0) {
        // Already signalled (the counter is full) or stopping; either way the loop wakes.
    }
}

void HttpServer::hand_back(ConnectionPtr c) {
    {
        std::lock_guard lock(inbox_mu_);
        returned_.push_back(std::move(c));
    }
    wake_loop();
}

void HttpServer::stop_threads() {
    {
        std::lock_guard lock(ready_mu_);
        stopping_ = true;
    }
    ready_cv_.notify_all();
    if (wake_fd_ >= 0) wake_loop();
    if (loop_.joinable()) loop_.join();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
    {
        std::lock_guard lock(inbox_mu_);
        for (int fd : accepted_) ::close(fd);
        accepted_.clear();
        returned_.clear();
    }
    ready_.clear();
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    epoll_fd_ = wake_fd_ = -1;
}

void HttpServer::run_worker() {
    for (;;) {
        ConnectionPtr c;
        {
            std::unique_lock lock(ready_mu_);
            ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
        }
        if (peer_gone(c->fd)) continue;
        bool last = ++c->served >= limits_.keep_alive_requests;
        bool closed = false, ok = false;
        try {
            ReceivedRequest request(c->fd, c->in.data(), c->request_size, limits_.write_time);
            ok = process_request(request, last, closed, nullptr);
        } catch (const std::exception& e) {
            std::cerr << "quillorant-backend: request failed: " << e.what() << std::endl;
        }
        if (!ok || closed || last) continue;
        c->in.erase(0, c->request_size);
        c->request_size = 0;
        hand_back(std::move(c));
    }
}

void HttpServer::run_loop() {
    std::unordered_map<int, ConnectionPtr> open;
    std::vector<char> chunk(64 * 1024);
    const auto& lim = limits_;

    auto watch = [&](ConnectionPtr c) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c->fd;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) == 0) open.emplace(c->fd, std::move(c));
    };
    auto unwatch = [&](int fd) {
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        auto it = open.find(fd);
        ConnectionPtr c = std::move(it->second);
        open.erase(it);
        return c;
    };
    // Answers a request that will not be passed on, then reads and drops what the client still
    // sends until it closes: closing at once, with its bytes unread, would reset the connection
    // and could lose the answer on its way.
    auto refuse = [&](Connection& c, int status, const char* reason, const char* detail) {
        std::string reply = refusal(status, reason, detail);
        if (::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // The client is gone; draining ends at once.
        }
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::draining;
        c.deadline = Clock::now() + lim.idle_time;
        c.in.clear();
    };
    // What the bytes so far make of the connection's request; true when it went to a worker.
    auto examine = [&](Connection& c) {
        if (c.phase == Connection::Phase::draining || c.in.empty()) return false;
        auto f = frame_request(c.in, lim.framing);
        switch (f.state) {
            case Framing::incomplete:
                if (f.expects_continue && f.head_size > 0 && !c.sent_continue) {
                    static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    if (::send(c.fd, go_on, sizeof go_on - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                        // Gone; the read that follows sees it.
                    }
                    c.sent_continue = true;
                }
                return false;
            case Framing::head_too_large:
                refuse(c, 431, "Request Header Fields Too Large", "request head too large");
                return false;
            case Framing::target_too_long:
                refuse(c, 414, "URI Too Long", "request target too long");
                return false;
            case Framing::body_too_large:
                refuse(c, 413, "Payload Too Large", "request body too large");
                return false;
            case Framing::malformed:
                refuse(c, 400, "Bad Request", "request framing is malformed");
                return false;
            case Framing::complete:
                break;
        }
        c.request_size = withhold_lines(c.in, f);
        c.sent_continue = false;
        {
            std::lock_guard lock(ready_mu_);
            ready_.push_back(unwatch(c.fd));
        }
        ready_cv_.notify_one();
        return true;
    };
    auto take_inbox = [&] {
        std::vector<int> fresh;
        std::vector<ConnectionPtr> back;
        {
            std::lock_guard lock(inbox_mu_);
            fresh.swap(accepted_);
            back.swap(returned_);
        }
        auto now = Clock::now();
        for (int fd : fresh) {
            auto c = std::make_unique<Connection>(fd);
            c->deadline = now + lim.idle_time;
            watch(std::move(c));
        }
        for (auto& c : back) {
            // Bytes already here are the start of the next request (pipelined).
            c->phase = c->in.empty() ? Connection::Phase::idle : Connection::Phase::reading;
            c->deadline = now + (c->in.empty() ? lim.idle_time : lim.request_time);
            int fd = c->fd;
            watch(std::move(c));
            if (open.count(fd)) examine(*open[fd]);
        }
    };
    // Reads what has arrived; false when the connection has ended.
    auto receive = [&](Connection& c) {
        for (int round = 0; round < 4; ++round) {
            ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (c.phase == Connection::Phase::draining) continue;
            if (c.phase == Connection::Phase::idle) {
                c.phase = Connection::Phase::reading;
                c.deadline = Clock::now() + lim.request_time;
            }
            c.in.append(chunk.data(), static_cast<std::size_t>(n));
            if (examine(c)) return true;
        }
        return true;
    };

    std::vector<epoll_event> events(256);
    auto last_sweep = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(ready_mu_);
            if (stopping_) break;
        }
        int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 50);
        for (int i = 0; i < n; ++i) {
            int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == wake_fd_) {
                std::uint64_t count;
                while (::read(wake_fd_, &count, sizeof count) > 0) {
                }
                take_inbox();
                continue;
            }
            auto it = open.find(fd);
            if (it == open.end()) continue;
            if (!receive(*it->second)) {
                if (open.count(fd)) unwatch(fd);  // closes it
            }
        }
        auto now = Clock::now();
        if (now - last_sweep < std::chrono::milliseconds(50)) continue;
        last_sweep = now;
        std::vector<int> expired;
        for (auto& [fd, c] : open)
            if (now >= c->deadline) expired.push_back(fd);
        for (int fd : expired) {
            auto& c = *open[fd];
            if (c.phase == Connection::Phase::reading)
                refuse(c, 408, "Request Timeout", "request took too long");
            else
                unwatch(fd);
        }
    }
    for (auto& [fd, c] : open) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace ql
