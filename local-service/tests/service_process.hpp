#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace qltest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string out;
};

// Runs the program with args, the given environment additions and stdin text.
CommandResult run_backend(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::string& stdin_text);

// quillorant-backend started on a free port with its own data folder.
class ServiceProcess {
public:
    explicit ServiceProcess(std::filesystem::path data_dir, std::map<std::string, std::string> env = {});
    ~ServiceProcess();

    void start();
    // Sends sig and waits for the end; returns the exit status (as waitpid gives it).
    int stop(int sig);
    int port() const { return port_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path storage_dir() const { return data_dir_ / "storage"; }
    std::unique_ptr<httplib::Client> client() const;
    std::map<std::string, std::string> env() const;
    // Everything the program wrote to standard output and error so far.
    std::string output() const;

    // Adds an account through the add-user command; returns its id.
    long add_user(const std::string& email, const std::string& name, const std::string& password);

private:
    std::filesystem::path data_dir_;
    std::map<std::string, std::string> env_;
    std::filesystem::path log_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The first column of every row sql gives, read straight from the service's database file.
std::vector<long> query_ids(const std::filesystem::path& db_file, const std::string& sql);

// JSON helpers over a client.
httplib::Result post_json(httplib::Client& c, const std::string& path, const nlohmann::json& body);
nlohmann::json parse(const httplib::Result& r);

// Signs user (id, email) in the way the pages do: login, identity, profile.
void sign_in(httplib::Client& c, long user_id, const std::string& email, const std::string& password);

}  // namespace qltest
