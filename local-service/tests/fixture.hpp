#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "service_process.hpp"

namespace qltest {

// One running service with one account, per test.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        svc_ = std::make_unique<ServiceProcess>(tmp_.path() / "data", extra_env());
        svc_->start();
        cli_ = svc_->client();
    }
    virtual std::map<std::string, std::string> extra_env() { return {}; }

    long add_ann() { return svc_->add_user("ann@example.org", "Ann", "correct horse"); }
    long sign_in_ann() {
        long id = add_ann();
        sign_in(*cli_, id, "ann@example.org", "correct horse");
        return id;
    }
    // A file in storage, as the uploader would have put it.
    std::filesystem::path put_stored(const std::string& key, const std::string& content) {
        auto p = svc_->storage_dir() / key;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    TempDir tmp_;
    std::unique_ptr<ServiceProcess> svc_;
    std::unique_ptr<httplib::Client> cli_;
};

// Checks cond again and again until it holds or limit passes; true when it held.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

}  // namespace qltest
