#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "file_handle.hpp"

namespace ql {

// Splits a "/"-separated storage key into its steps. Refuses what could leave the storage folder
// or name something ambiguous: an empty key, empty steps, "." and "..", and NUL bytes. A "\" is
// a character of a name, as it is on the disk.
std::optional<std::vector<std::string>> split_key(std::string_view key);

// How the steps given to `open_under` name things: as the disk does, byte for byte (the
// uploader's own keys), or as they are listed to the pages (stored_names.hpp), where a step is a
// disk name or the form of one.
enum class StepNames { disk, listed };

// Where steps below a root lead.
struct StoredPlace {
    enum class Reach {
        found,    // the last step is there
        absent,   // every folder on the way is there, the last step is not
        missing,  // a folder on the way is not there (or is no folder)
        outside,  // a link on the way, or the root itself as a link, leads out of the root
        failed,   // the disk refused a step: `error`
    };
    Reach reach = Reach::failed;
    int error = 0;
    Fd folder;         // the folder that holds the last step (open for reading), for found and absent
    std::string name;  // the last step's name in it, as the disk has it
    struct stat st {};  // what is there, for found

    bool is_folder() const { return reach == Reach::found && S_ISDIR(st.st_mode); }
    bool is_file() const { return reach == Reach::found && S_ISREG(st.st_mode); }
    // The found folder opened for listing, or the found file for reading; -1 with errno when that
    // fails or something else has taken its place since.
    Fd open_folder() const;
    Fd open_file() const;
};

// Opens the place that `steps` name below `root`, one name at a time from an open folder, so
// that no path of the system is ever longer than one name: a place past PATH_MAX is reached like
// any other. A symbolic link on the way is followed only as far as it stays below root (a link
// inside root is another name for what it points at; one into another account's storage, or out
// of storage, leads outside), and the last step's own link only with `follow_last`. With
// `make_folders`, the missing folders on the way are made. root's parent must exist; root itself
// must not be a link.
StoredPlace open_under(const std::filesystem::path& root, const std::vector<std::string>& steps,
                       StepNames names, bool follow_last = true, bool make_folders = false);

// One entry of a stored folder as the pages see it: folders and regular files only, links left
// out (storage holds only what the uploader put there), each under its listed name.
struct StoredEntry {
    std::string listed;  // the name as listed (stored_names.hpp)
    std::string disk;    // the name on the disk
    bool is_dir = false;
    std::int64_t size = 0;
};

// The entries of an open folder, by listed name, their sizes read when asked for; none with errno
// when it cannot be read.
std::optional<std::vector<StoredEntry>> list_stored(int folder_fd, bool sizes = false);

std::string user_root_name(std::int64_t user_id);

// Reads "user_<digits>" into the id; nothing for any other text.
std::optional<std::int64_t> parse_user_root(std::string_view name);

struct WatchPathCheck {
    std::string normal;  // lexical normal form without a trailing separator
    std::string error;   // empty when the path is acceptable
};

// Checks a watched folder's path as given (already trimmed): absolute, without
// ".." steps. Whether it exists is checked by the caller.
WatchPathCheck check_watch_path(const std::string& path);

// True when inner is outer or lies below it (both taken as they exist on disk).
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace ql
