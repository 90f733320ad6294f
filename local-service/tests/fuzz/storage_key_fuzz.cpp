// A storage key comes from a page (a restore's item ids, a tree level's folder, a download), and
// the names it leads to come from the disk. The first input byte picks the account folder and how
// the steps name things; the rest is the key, and also a name as the disk could hold it.
//
// - A name's listed form is UTF-8 (JSON can carry it); a UTF-8 name is its own form; the form of
//   any other name reads back to that very name; a text read back as a name is that name's form.
// - split_key accepts only keys of nonempty steps other than "." and "..", without NUL, and its
//   steps joined with "/" give the key again.
// - The place that open_under reaches for an accepted key lies inside the account folder: a
//   folder of the fixture below it, which holds links into the account, up to the other account,
//   to the account by absolute path and out of storage. What it reports found is what is there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage_paths.hpp"
#include "stored_names.hpp"

namespace fs = std::filesystem;

namespace {

void require(bool ok, const char* fault) {
    if (ok) return;
    std::fprintf(stderr, "storage_key_fuzz: %s\n", fault);
    std::abort();
}

// storage/user_1 holds the account's files and its links; storage/user_2 is the other account;
// storage/user_3 is a link to user_2; outside/ is beside storage.
struct Fixture {
    fs::path base;
    fs::path storage;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "ql-storage-key-fuzz-XXXXXX").string();
        require(::mkdtemp(tmpl.data()) != nullptr, "cannot make the fixture folder");
        base = fs::canonical(tmpl);
        storage = base / "storage";
        const fs::path own = storage / "user_1";
        fs::create_directories(own / "a" / "b");
        fs::create_directories(storage / "user_2" / "a");
        fs::create_directories(base / "outside");
        write(own / "a" / "b" / "f.txt");
        write(own / "caf\xe9.jpg");
        write(own / "caf%E9.jpg");
        write(own / "x\\y");
        write(storage / "user_2" / "secret.txt");
        write(base / "outside" / "secret.txt");
        fs::create_directory_symlink("a", own / "in");
        fs::create_directory_symlink("b/..", own / "a" / "here");
        fs::create_directory_symlink("../../user_1/a", own / "a" / "round");
        fs::create_directory_symlink("../user_2", own / "up");
        fs::create_directory_symlink("..", own / "parent");
        fs::create_directory_symlink(own / "a", own / "abs_in");
        fs::create_directory_symlink(base / "outside", own / "abs_out");
        fs::create_directory_symlink(storage / "user_2", own / "abs_other");
        fs::create_symlink("loop", own / "loop");
        fs::create_symlink("missing", own / "dangling");
        fs::create_directory_symlink("user_2", storage / "user_3");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    static void write(const fs::path& p) { std::ofstream(p) << p.filename().string(); }
};

// The folder that an open descriptor stands for, as the system names it.
fs::path folder_of(int fd) {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    require(!ec, "cannot read an open folder's path");
    return p;
}

bool inside(const fs::path& inner, const fs::path& outer) {
    auto ii = inner.begin();
    for (auto oi = outer.begin(); oi != outer.end(); ++oi, ++ii)
        if (ii == inner.end() || *ii != *oi) return false;
    return true;
}

void check_names(std::string_view bytes) {
    const std::string listed = ql::listed_text(bytes);
    require(ql::is_utf8(listed), "a listed form is not UTF-8");
    if (ql::is_utf8(bytes)) {
        require(listed == bytes, "a UTF-8 name is not listed as it stands");
    } else {
        auto back = ql::name_of_form(listed);
        require(back && *back == bytes, "a form does not read back to its name");
    }
    if (auto name = ql::name_of_form(bytes)) {
        require(!ql::is_utf8(*name), "a text read back to a UTF-8 name");
        require(ql::listed_text(*name) == bytes, "a text read back to a name whose form it is not");
    }
}

void check_key(const Fixture& fixture, std::uint8_t pick, std::string_view key) {
    auto steps = ql::split_key(key);
    if (!steps) return;
    std::string joined;
    for (const auto& step : *steps) {
        if (&step != &steps->front()) joined += '/';
        require(!step.empty() && step != "." && step != "..", "a key kept an empty, \".\" or \"..\" step");
        require(step.find('/') == std::string::npos && step.find('\0') == std::string::npos,
                "a step holds a separator or a NUL");
        joined += step;
    }
    require(joined == key, "a key's steps do not give it back");

    const bool own = (pick & 1) == 0;
    const fs::path root = fixture.storage / (own ? "user_1" : "user_3");
    const auto names = (pick & 2) ? ql::StepNames::listed : ql::StepNames::disk;
    ql::StoredPlace place = ql::open_under(root, *steps, names, (pick & 4) == 0);
    if (!own) {
        // The account folder is itself a link: nothing is reached through it.
        require(place.reach == ql::StoredPlace::Reach::outside, "an account folder that is a link was entered");
        return;
    }
    using Reach = ql::StoredPlace::Reach;
    if (place.reach != Reach::found && place.reach != Reach::absent) return;
    const fs::path folder = folder_of(place.folder.get());
    require(inside(folder, root) || (folder == fixture.storage && place.name == "user_1"),
            "a key led out of its account folder");
    if (place.reach == Reach::found) {
        struct stat now {};
        require(::fstatat(place.folder.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0,
                "what was found is not there");
        require(now.st_ino == place.st.st_ino && now.st_dev == place.st.st_dev, "what was found is something else");
        if (place.is_folder()) {
            ql::Fd fd = place.open_folder();
            require(static_cast<bool>(fd), "a found folder does not open");
            require(inside(folder_of(fd.get()), root), "a found folder lies outside the account");
            require(ql::list_stored(fd.get(), true).has_value(), "a found folder cannot be listed");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    if (size == 0) return 0;
    const std::string_view key(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_names(key);
    if (key.size() <= 4 * PATH_MAX) check_key(fixture, data[0], key);
    return 0;
}
