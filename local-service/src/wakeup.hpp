#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ql {

// A worker's doorbell: rung when there is new work, or to make it stop.
class Wakeup {
public:
    void ring() {
        std::lock_guard lock(mu_);
        rung_ = true;
        cv_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mu_);
        stopping_ = true;
        cv_.notify_all();
    }
    bool stopping() {
        std::lock_guard lock(mu_);
        return stopping_;
    }
    // Waits until rung, stopped or timed out; false once stopping.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return rung_ || stopping_; });
        rung_ = false;
        return !stopping_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool rung_ = false;
    bool stopping_ = false;
};

}  // namespace ql
