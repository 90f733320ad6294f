#pragma once

#include <memory>

#include "accounts.hpp"
#include "config.hpp"
#include "store.hpp"
#include "uploader.hpp"
#include "watcher.hpp"

namespace httplib {
class Server;
}

namespace ql {

// The running service: its state, its two workers and its HTTP interface.
class Service {
public:
    explicit Service(Config cfg);
    ~Service();

    void start_workers();
    void stop_workers();
    // Registers every endpoint and the Host, Origin and CORS checks. port is
    // the port actually bound, which a request's Host must name.
    void install(httplib::Server& server, int port);

    Store& store() { return *store_; }
    const Config& config() const { return cfg_; }

private:
    struct Routes;
    Config cfg_;
    std::unique_ptr<Store> store_;
    LoginGrants grants_;
    std::unique_ptr<Uploader> uploader_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace ql
