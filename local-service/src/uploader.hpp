#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "store.hpp"
#include "wakeup.hpp"

namespace ql {

// Copies queued files into the storage folder while someone is signed in, one
// at a time, through the queue statuses claimed, ticketing, ready, uploading
// and done (or error with its reason).
class Uploader {
public:
    Uploader(Store& store, std::filesystem::path storage_root, std::chrono::milliseconds idle_wait,
             std::chrono::milliseconds per_file_delay);
    ~Uploader();
    // Puts items a killed run left in flight back in the queue, then starts.
    void start();
    void stop();
    Wakeup& doorbell() { return wake_; }

    // Where a queued file is kept: user_<id>/sources/<folder's storage name>/<path below it>.
    static std::string storage_key(std::int64_t user_id, const std::string& storage_name,
                                   const std::string& rel_path);

private:
    enum class Outcome { done, failed, retry, stopped };
    void run();
    Outcome upload(const UploadTask& task, std::int64_t user_id);

    Store& store_;
    std::filesystem::path root_;
    std::filesystem::path partial_dir_;
    std::chrono::milliseconds idle_wait_;
    std::chrono::milliseconds per_file_delay_;
    Wakeup wake_;
    std::thread thread_;
};

}  // namespace ql
