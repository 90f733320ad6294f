#include "file_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace ql {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The folder that holds the path's last name, reached one name at a time; `last` is that name.
Fd folder_of(const std::string& path, std::string& last) {
    Fd at(::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string_view rest(path);
    for (;;) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last name, also before separators at the end, which ask for a folder.
        if (after.find_first_not_of('/') == std::string_view::npos) {
            last = name.empty() ? "." : std::string(name);
            if (!after.empty()) last += "/";
            return at;
        }
        if (!at) return at;
        at = Fd(::openat(at.get(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        rest = after;
    }
}

}  // namespace

Fd open_path(const std::string& path, int flags, mode_t mode) {
    if (path.size() < PATH_MAX) return Fd(::open(path.c_str(), flags, mode));
    std::string last;
    Fd folder = folder_of(path, last);
    if (!folder) return folder;
    return Fd(::openat(folder.get(), last.c_str(), flags, mode));
}

bool stat_path(const std::string& path, struct stat& st) {
    if (path.size() < PATH_MAX) return ::stat(path.c_str(), &st) == 0;
    std::string last;
    Fd folder = folder_of(path, last);
    return folder && ::fstatat(folder.get(), last.c_str(), &st, 0) == 0;
}

}  // namespace ql
