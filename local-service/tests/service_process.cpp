#include "service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>

namespace qltest {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ql-backend-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int in_fd,
            int out_fd, bool with_stderr = false) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (out_fd >= 0 && with_stderr) dup2(out_fd, 2);
    unsetenv("QUILLORANT_STORAGE_DIR");
    unsetenv("QL_PAGE_ORIGIN");
    unsetenv("QL_BACKEND_PORT");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    std::string exe = QL_BACKEND_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Closes inherited pipe ends so the parent sees end of file in time.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace

CommandResult run_backend(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::string& stdin_text) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawn(args, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (!stdin_text.empty() && write(in[1], stdin_text.data(), stdin_text.size()) < 0) {
    }
    close(in[1]);
    CommandResult r;
    r.out = read_all(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ServiceProcess::ServiceProcess(fs::path data_dir, std::map<std::string, std::string> env)
    : data_dir_(std::move(data_dir)), env_(std::move(env)) {}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

std::map<std::string, std::string> ServiceProcess::env() const {
    auto e = env_;
    e["QUILLORANT_DATA_DIR"] = data_dir_.string();
    if (!e.count("QL_BACKEND_SCAN_MS")) e["QL_BACKEND_SCAN_MS"] = "100";
    return e;
}

void ServiceProcess::start() {
    static int runs = 0;
    log_file_ = data_dir_.parent_path() / ("service-" + std::to_string(++runs) + ".log");
    int out = open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) throw std::runtime_error("cannot create log file");
    pid_ = spawn({"--port", "0"}, env(), -1, out, true);
    close(out);
    // The program names its port on the line it prints once it listens.
    std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::smatch m;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = output();
        if (std::regex_search(seen, m, listening)) {
            port_ = std::stoi(m[1]);
            return;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        usleep(10000);
    }
    throw std::runtime_error("service did not start; output: " + seen);
}

std::string ServiceProcess::output() const {
    std::ifstream in(log_file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int ServiceProcess::stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

std::unique_ptr<httplib::Client> ServiceProcess::client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(10, 0);
    // Tests send query strings already encoded, as the pages do.
    c->set_url_encode(false);
    return c;
}

long ServiceProcess::add_user(const std::string& email, const std::string& name, const std::string& password) {
    auto r = run_backend({"add-user", "--email", email, "--name", name}, env(), password + "\n");
    if (r.exit_code != 0) throw std::runtime_error("add-user failed: " + r.out);
    return std::stol(r.out);
}

std::vector<long> query_ids(const fs::path& db_file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + db_file.string());
    }
    sqlite3_stmt* q = nullptr;
    std::vector<long> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK)
        while (sqlite3_step(q) == SQLITE_ROW) out.push_back(static_cast<long>(sqlite3_column_int64(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

httplib::Result post_json(httplib::Client& c, const std::string& path, const nlohmann::json& body) {
    return c.Post(path.c_str(), body.dump(), "application/json");
}

nlohmann::json parse(const httplib::Result& r) {
    if (!r) throw std::runtime_error("no response");
    return nlohmann::json::parse(r->body);
}

void sign_in(httplib::Client& c, long user_id, const std::string& email, const std::string& password) {
    auto login = post_json(c, "/v2/public/users/login", {{"email", email}, {"password", password}});
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    auto ident = post_json(c, "/v2/identity/set", {{"email", email}, {"user_id", user_id}});
    ASSERT_EQ(ident->status, 200) << ident->body;
    auto me = post_json(c, "/v2/user/me", {{"email", email}, {"user_id", user_id}, {"name", ""}, {"registered", true}});
    ASSERT_EQ(me->status, 200) << me->body;
}

}  // namespace qltest
