/*
 * Copies queued files into the storage folder on one worker thread. The run loop claims a task
 * only while an identity is set, and upload moves it through the queue statuses and ends with
 * finish_upload or fail_upload. Each copy is written under .partial/<task id>.part, synced,
 * checked against the source's size and mtime, then renamed into the account's folder. A task that
 * hits a retry or a stop goes back to pending rather than being marked failed. start must run
 * before any work: it puts in-flight items back in the queue and empties .partial before the
 * thread begins claiming.
 */
#include "uploader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "file_handle.hpp"
#include "storage_paths.hpp"

namespace ql {
namespace fs = std::filesystem;

namespace {

// Seconds and nanoseconds folded into one count: 2 s plus 5 ns gives 2000000005. scan_folder uses
// the same formula, so the mtime recorded here can equal the one a later scan sees.
std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// write may take fewer bytes than asked, so the loop advances past each part written; EINTR is
// retried, and any other failure leaves errno for the caller's message.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Off unless the setting reads exactly "1"; a missing setting counts as "0".
bool verify_size_enabled(Store& store) { return store.setting("verify_size").value_or("0") == "1"; }

}  // namespace

Uploader::Uploader(Store& store, fs::path storage_root, std::chrono::milliseconds idle_wait,
                   std::chrono::milliseconds per_file_delay)
    : store_(store),
      root_(std::move(storage_root)),
      partial_dir_(root_ / ".partial"),
      idle_wait_(idle_wait),
      per_file_delay_(per_file_delay) {}

Uploader::~Uploader() { stop(); }

// User 7, storage name "pics" and rel path "a/b.jpg" give user_root_name(7) +
// "/sources/pics/a/b.jpg".
std::string Uploader::storage_key(std::int64_t user_id, const std::string& storage_name,
                                  const std::string& rel_path) {
    return user_root_name(user_id) + "/sources/" + storage_name + "/" + rel_path;
}

// Recovery runs before the thread starts, so nothing left in flight by a killed run stays stuck.
// The folder is emptied and recreated with errors ignored, and upload creates it again before each
// copy.
void Uploader::start() {
    store_.recover_in_flight();
    std::error_code ec;
    fs::remove_all(partial_dir_, ec);  // copies a killed run left behind
    fs::create_directories(partial_dir_, ec);
    thread_ = std::thread([this] { run(); });
}

// The joinable check lets the destructor call this again after an explicit stop, or when start
// never ran.
void Uploader::stop() {
    wake_.stop();
    if (thread_.joinable()) thread_.join();
}

// Without an identity nothing is claimed and the loop just waits; a ring ends the wait early. A
// failure from the store is logged and followed by a full idle wait, so a broken database is not
// retried in a tight loop.
void Uploader::run() {
    while (!wake_.stopping()) {
        try {
            auto who = store_.identity();
            std::optional<UploadTask> task;
            if (who) task = store_.claim_next();
            if (!task) {
                if (!wake_.wait_for(idle_wait_)) break;
                continue;
            }
            // If stop arrives during this pause, the claimed task is put back in pending before
            // the loop exits.
            if (per_file_delay_.count() > 0 && !wake_.wait_for(per_file_delay_)) {
                store_.return_to_pending(task->id);
                break;
            }
            // who is set here, since a task is claimed only when it is.
            Outcome o = upload(*task, who->user_id);
            if (o == Outcome::retry || o == Outcome::stopped) store_.return_to_pending(task->id);
        } catch (const std::exception& e) {
            std::cerr << "quillorant-backend: upload failed: " << e.what() << std::endl;
            if (!wake_.wait_for(idle_wait_)) break;
        }
    }
}

Uploader::Outcome Uploader::upload(const UploadTask& task, std::int64_t user_id) {
    // The status is set before each stage, so the queue shows how far an item got when it fails.
    store_.set_queue_status(task.id, "ticketing");
    std::string key = storage_key(user_id, task.storage_name, task.rel_path);
    auto steps = split_key(key);
    if (!steps) {
        store_.fail_upload(task.id, "file name cannot be stored: " + task.rel_path);
        return Outcome::failed;
    }
    // Its folders are made one name at a time from the account's own folder, before anything else
    // is created on the way: a link in it must not carry the copy into another account's storage,
    // and a place past PATH_MAX is made like any other.
    StoredPlace dest = open_under(root_ / (*steps)[0], {steps->begin() + 1, steps->end()}, StepNames::disk,
                                  /*follow_last=*/false, /*make_folders=*/true);
    if (dest.reach == StoredPlace::Reach::outside) {
        store_.fail_upload(task.id, "storage folder leads outside the account: " + task.rel_path);
        return Outcome::failed;
    }
    if (dest.reach != StoredPlace::Reach::found && dest.reach != StoredPlace::Reach::absent) {
        store_.fail_upload(task.id, std::string("cannot create storage folder: ") +
                                        std::strerror(dest.error ? dest.error : ENOTDIR));
        return Outcome::failed;
    }

    store_.set_queue_status(task.id, "ready");
    // The source is opened once and checked with fstat on that descriptor, so the check applies to
    // the same file the copy reads.
    Fd src = open_path(task.source_path, O_RDONLY | O_CLOEXEC);
    if (!src) {
        int err = errno;
        store_.fail_upload(task.id, err == ENOENT ? "file vanished before upload"
                                                  : std::string("cannot read file: ") + std::strerror(err));
        return Outcome::failed;
    }
    struct stat before {};
    // Directories, devices and pipes fail here and are never copied.
    if (::fstat(src.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        store_.fail_upload(task.id, "not a regular file");
        return Outcome::failed;
    }

    store_.set_queue_status(task.id, "uploading");
    // Copy beside the destination's storage under a temporary name and rename
    // only when complete: a kill at any point never leaves a partial file
    // where a done item says its copy is.
    const std::string temp_name = std::to_string(task.id) + ".part";
    // The name comes from the task id, so no two tasks share a temp file, and O_TRUNC drops any
    // leftover from an earlier try.
    fs::path temp = partial_dir_ / temp_name;
    std::error_code ec;
    fs::create_directories(partial_dir_, ec);
    // The folder is held open as a descriptor so that both openat and renameat use the same
    // folder.
    Fd partial(::open(partial_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd out(partial ? ::openat(partial.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1);
    if (!out) {
        store_.fail_upload(task.id, std::string("cannot write to storage: ") + std::strerror(errno));
        return Outcome::failed;
    }
    std::vector<char> buf(1 << 20);
    std::int64_t copied = 0;
    for (;;) {
        // Stop is checked before each 1 MiB chunk. The temp file is removed, and run returns the
        // task to pending.
        if (wake_.stopping()) {
            fs::remove(temp, ec);
            return Outcome::stopped;
        }
        ssize_t n = ::read(src.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string why = std::strerror(errno);
            fs::remove(temp, ec);
            store_.fail_upload(task.id, "cannot read file: " + why);
            return Outcome::failed;
        }
        if (n == 0) break;
        if (!write_all(out.get(), buf.data(), static_cast<size_t>(n))) {
            std::string why = std::strerror(errno);
            fs::remove(temp, ec);
            store_.fail_upload(task.id, "cannot write to storage: " + why);
            return Outcome::failed;
        }
        copied += n;
    }
    // Syncing before the rename keeps a name in storage from pointing at unsynced data after a
    // crash.
    if (::fsync(out.get()) != 0) {
        std::string why = std::strerror(errno);
        fs::remove(temp, ec);
        store_.fail_upload(task.id, "cannot write to storage: " + why);
        return Outcome::failed;
    }
    struct stat after {};
    // This is checked by path rather than by descriptor, so a file removed or replaced at its path
    // during the copy is caught.
    if (!stat_path(task.source_path, after)) {
        fs::remove(temp, ec);
        store_.fail_upload(task.id, "file vanished during upload");
        return Outcome::failed;
    }
    // For example, a 10-byte file that grew to 12 during the copy leaves a size mismatch. The task
    // is retried from the start, and the scan does not need to find it again.
    if (after.st_size != before.st_size || mtime_ns_of(after) != mtime_ns_of(before) ||
        copied != before.st_size) {
        // Changed while being copied: take it again from the start.
        fs::remove(temp, ec);
        return Outcome::retry;
    }
    // The rename replaces any file already stored under that name.
    if (::renameat(partial.get(), temp_name.c_str(), dest.folder.get(), dest.name.c_str()) != 0) {
        std::string why = std::strerror(errno);
        fs::remove(temp, ec);
        store_.fail_upload(task.id, "cannot store file: " + why);
        return Outcome::failed;
    }
    ::fsync(dest.folder.get());

    // The stored entry is checked without following a link. A mismatch reads, for example, "size
    // check failed: stored 0 bytes, expected 10 bytes".
    if (verify_size_enabled(store_)) {
        struct stat stored {};
        bool found = ::fstatat(dest.folder.get(), dest.name.c_str(), &stored, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found || static_cast<std::int64_t>(stored.st_size) != copied) {
            store_.fail_upload(task.id, "size check failed: stored " +
                                            (!found ? std::string("nothing") : std::to_string(stored.st_size) + " bytes") +
                                            ", expected " + std::to_string(copied) + " bytes");
            return Outcome::failed;
        }
    }
    // The mtime comes from before the copy; the check above found it unchanged afterwards.
    store_.finish_upload(task.id, user_id, key, copied, mtime_ns_of(before));
    return Outcome::done;
}

}  // namespace ql
