// quillorant-backend: a local stand-in for the companion program of
// Quillorant. See README.md for what it does and does not do.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "config.hpp"
#include "http_server.hpp"
#include "service.hpp"
#include "text.hpp"

namespace {

void usage(std::ostream& out) {
    out << "usage: quillorant-backend [--port N]\n"
           "       quillorant-backend add-user --email E --name N   (password on standard input)\n";
}

int add_user(const ql::Config& cfg, const std::vector<std::string>& args) {
    std::string email, name;
    bool have_name = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--email" && i + 1 < args.size()) {
            email = args[++i];
        } else if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
            have_name = true;
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    email = ql::normalize_email(email);
    if (email.empty() || email.find('@') == std::string::npos || !have_name) {
        std::cerr << "add-user needs --email with an address and --name\n";
        return 2;
    }
    std::string password;
    if (!std::getline(std::cin, password)) password.clear();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::cerr << "add-user reads the password from standard input; it was empty\n";
        return 2;
    }
    auto hash = ql::hash_password(password);
    if (!hash) {
        std::cerr << "cannot hash the password\n";
        return 1;
    }
    std::filesystem::create_directories(cfg.data_dir);
    ql::Store store(cfg.data_dir / "backend.sqlite3");
    auto id = store.add_user(email, ql::trim(name), *hash);
    if (!id) {
        std::cerr << "an account with the e-mail " << email << " already exists\n";
        return 1;
    }
    std::cout << *id << std::endl;
    return 0;
}

int serve(const ql::Config& cfg) {
    // Signals are taken by one thread with sigwait, so block them everywhere
    // before any other thread exists.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // A burst of clients each takes a descriptor; the soft limit is often far below what the
    // system allows this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    ql::Service service(cfg);
    ql::ServerLimits limits;
    limits.request_time = cfg.request_time;
    ql::HttpServer server(limits);
    // SO_REUSEADDR alone: a restart may take the port over from connections still in TIME_WAIT,
    // but a second service on the same port is refused. (The library's default, SO_REUSEPORT,
    // lets both listen and shares the requests out between them.)
    // TCP_NODELAY, inherited by every accepted connection: a reply's headers and body leave in two
    // writes, and with Nagle's algorithm the body waits for the client's delayed ACK (~40 ms).
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });

    int port = cfg.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            std::cerr << "quillorant-backend: cannot listen on 127.0.0.1\n";
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "quillorant-backend: cannot listen on 127.0.0.1:" << port << " (" << std::strerror(errno)
                  << ")\n";
        return 1;
    }
    service.install(server, port);
    service.start_workers();

    std::thread signal_thread([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });
    std::cout << "quillorant-backend listening on 127.0.0.1:" << port << std::endl;
    server.serve();
    // Wakes the signal thread if the server ended on its own.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    service.stop_workers();
    std::cout << "quillorant-backend stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        ql::Config cfg;
        if (auto err = ql::load_config_from_env(cfg)) {
            std::cerr << "quillorant-backend: " << *err << "\n";
            return 2;
        }
        if (!ql::init_crypto()) {
            std::cerr << "quillorant-backend: libsodium cannot be initialised\n";
            return 1;
        }
        std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args[0] == "add-user") return add_user(cfg, {args.begin() + 1, args.end()});
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--port" && i + 1 < args.size()) {
                auto p = ql::parse_port(args[++i]);
                if (!p) {
                    std::cerr << "quillorant-backend: --port needs a port number\n";
                    return 2;
                }
                cfg.port = *p;
            } else if (args[i] == "--help" || args[i] == "-h") {
                usage(std::cout);
                return 0;
            } else {
                usage(std::cerr);
                return 2;
            }
        }
        return serve(cfg);
    } catch (const std::exception& e) {
        std::cerr << "quillorant-backend: " << e.what() << "\n";
        return 1;
    }
}
