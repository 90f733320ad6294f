// Load of many clients at once on one path of a running service, over loopback.
// Usage: ql_backend_load_bench --port P --path /health --clients N --requests R
// Each client keeps its connection alive and sends R / N requests one after another; all start
// together. Prints one line of JSON: requests per second, p50 and p99 in ms, and failures.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int port = 0;
    std::string path = "/health";
    int clients = 1;
    int requests = 1000;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") o.port = std::stoi(v);
        else if (k == "--path") o.path = v;
        else if (k == "--clients") o.clients = std::stoi(v);
        else if (k == "--requests") o.requests = std::stoi(v);
        else return false;
    }
    return o.port > 0 && o.clients > 0 && o.requests >= o.clients;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: ql_backend_load_bench --port P --path /health --clients N --requests R\n");
        return 2;
    }
    const int per_client = o.requests / o.clients;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(o.clients));
    std::atomic<int> failures{0};
    std::latch start_line(o.clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < o.clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", o.port);
            cli.set_keep_alive(true);
            cli.set_read_timeout(30, 0);
            auto& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(per_client));
            start_line.arrive_and_wait();
            for (int i = 0; i < per_client; ++i) {
                auto t0 = Clock::now();
                auto r = cli.Get(o.path.c_str());
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!r || r->status != 200) ++failures;
            }
        });
    }
    start_line.arrive_and_wait();
    auto start = Clock::now();
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))]; };
    std::printf("{\"requests\": %zu, \"seconds\": %.3f, \"rps\": %.0f, \"p50_ms\": %.3f, \"p99_ms\": %.3f, \"failures\": %d}\n",
                all.size(), seconds, static_cast<double>(all.size()) / seconds, at(0.50), at(0.99), failures.load());
    return failures.load() == 0 ? 0 : 1;
}
