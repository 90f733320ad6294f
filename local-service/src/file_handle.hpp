#pragma once

#include <sys/stat.h>

#include <string>

namespace ql {

// An open file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// open(2) and stat(2) of a path of any length: one past PATH_MAX is opened one name at a time
// from "/" (or from the working folder), each name as the system would take it in the whole
// path, links followed. A shorter one goes to the system whole. -1 / false with errno set on
// failure.
Fd open_path(const std::string& path, int flags, mode_t mode = 0);
bool stat_path(const std::string& path, struct stat& st);

}  // namespace ql
