#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "request_framing.hpp"

namespace ql {

struct ServerLimits {
    // From a request's first byte to its last: a client that sends slowly, a byte at a time,
    // is cut off here however often a byte arrives.
    std::chrono::milliseconds request_time{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle_time{5000};
    std::chrono::milliseconds write_time{5000};
    FramingLimits framing;
    int workers = 32;
    int backlog = 1024;
    std::size_t keep_alive_requests = 1000;
};

// cpp-httplib's server with its routing kept and its reading replaced: every connection waits
// for its request in one event loop, and a request reaches a worker only once its head and body
// are complete. A slow sender or an idle kept-alive connection therefore holds no worker, and
// a burst of connections waits in a listen backlog that holds it.
class HttpServer : public httplib::Server {
public:
    explicit HttpServer(ServerLimits limits);
    ~HttpServer() override;

    // Runs until stop(); bind first.
    bool serve();

private:
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    // Called by the library's accept loop for every accepted socket.
    bool process_and_close_socket(socket_t sock) override;

    void run_loop();
    void run_worker();
    void hand_back(ConnectionPtr c);
    void wake_loop();
    void stop_threads();

    ServerLimits limits_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;

    std::mutex inbox_mu_;
    std::vector<int> accepted_;
    std::vector<ConnectionPtr> returned_;

    std::mutex ready_mu_;
    std::condition_variable ready_cv_;
    std::deque<ConnectionPtr> ready_;
    bool stopping_ = false;

    std::thread loop_;
    std::vector<std::thread> workers_;
};

}  // namespace ql
