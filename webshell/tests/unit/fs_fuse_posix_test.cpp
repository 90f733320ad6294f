// Writes onto a disk that holds no file without a name, and renames only by replacing: a real
// FUSE mount (bindfs over a plain folder), as memory sticks, network and FUSE disks are. Bytes are
// staged there in a hidden named file, placed without replacing what another put there meanwhile,
// and nothing is left behind. The mount is made in a mount namespace of the test process's own:
// it needs root, /dev/fuse and bindfs, and the tests say so where one is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "fs_plugin_fixture.h"
#include "plugins/fs_scoped_write.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

constexpr long kFuseMagic = 0x65735546;

bool on_fuse(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

struct FsOnFuse : FsPlugin {
  void SetUp() override {
    FsPlugin::SetUp();
    fs::create_directories(root / "plain");
    if (auto missing = mount(root / "plain", root / "base")) GTEST_SKIP() << *missing;
    allow();
  }
  void TearDown() override {
    if (bindfs_ > 0) {
      ::umount2((root / "base").c_str(), MNT_DETACH);
      ::kill(bindfs_, SIGTERM);
      ::waitpid(bindfs_, nullptr, 0);
    }
    FsPlugin::TearDown();
  }

  // Mounts `source` on `at` with bindfs, run in the foreground as a child that ends with this
  // process; why not, when it cannot be.
  std::optional<std::string> mount(const fs::path& source, const fs::path& at) {
    if (::geteuid() != 0) return "a FUSE mount needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse to mount a FUSE disk with";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return "bindfs is not installed (Debian package bindfs)";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts are not private here: ") + std::strerror(errno);
    }
    bindfs_ = ::fork();
    if (bindfs_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("bindfs", "bindfs", "-f", source.c_str(), at.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !on_fuse(at); ++i) {
      if (::waitpid(bindfs_, nullptr, WNOHANG) == bindfs_) {
        bindfs_ = 0;
        return "bindfs ended without mounting";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!on_fuse(at)) return "bindfs did not mount in 5 s";
    return std::nullopt;
  }

  testing::PageReply write_to(const std::string& rel, Payload bytes, bool create_new) {
    Json args = {{"path", p(rel)}};
    if (create_new) args["options"] = {{"createNew", true}};
    auto reply = app->invoke_bytes("main", "plugin:fs|write_file", std::move(args), std::move(bytes));
    EXPECT_TRUE(reply) << rel;
    return reply.value_or(testing::PageReply{false, "no reply"});
  }

  pid_t bindfs_ = 0;
};

std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  return body;
}

TEST_F(FsOnFuse, BytesAreStagedInAHiddenFileAndPlacedOnlyWhereNothingIs) {
  const FsScope& scope = *get_file_system_scope(app->app());
  fs::create_directory(root / "base" / "Photos");
  std::ofstream(root / "base" / "Photos" / "taken.jpg") << "the user's";
  const std::string body = body_of(3 * 1024 * 1024 + 17);

  StagedBytes staged = detail::stage_in(scope, p("base"));
  ASSERT_TRUE(staged) << "a disk without unnamed files still stages";
  EXPECT_TRUE(staged->named());
  staged->append(body.data(), body.size());
  const auto staging = names_in(root / "base");
  ASSERT_EQ(staging.size(), 2u);
  EXPECT_TRUE(std::regex_match(staging[0], std::regex(R"(\.upload\.[0-9a-f]{16}\.part)"))) << staging[0];

  // The disk renames only by replacing: a taken place is still refused, and left as it was.
  auto taken = write_to("base/Photos/taken.jpg", staged, true);
  EXPECT_EQ(taken.value, "path already exists: " + p("base/Photos/taken.jpg") + ": File exists (os error 17)");
  EXPECT_EQ(slurp(root / "base" / "Photos" / "taken.jpg"), "the user's");
  EXPECT_TRUE(staged->held());
  auto placed = write_to("base/Photos/taken_1.jpg", staged, true);
  ASSERT_TRUE(placed.ok) << placed.value;
  EXPECT_EQ(slurp(root / "plain" / "Photos" / "taken_1.jpg"), body);
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"Photos"});
  EXPECT_EQ(names_in(root / "base" / "Photos"), (std::vector<std::string>{"taken.jpg", "taken_1.jpg"}));

  // Replacing, from staged bytes and from a write's own.
  auto replaced = write_to("base/Photos/taken.jpg", detail::stage_in(scope, p("base")), false);
  EXPECT_TRUE(replaced.ok) << replaced.value;
  EXPECT_EQ(slurp(root / "base" / "Photos" / "taken.jpg"), "");
  EXPECT_TRUE(write_to("base/Photos/taken.jpg", Bytes{'w'}, false).ok);
  EXPECT_EQ(slurp(root / "base" / "Photos" / "taken.jpg"), "w");
  EXPECT_FALSE(write_to("base/Photos/taken.jpg", Bytes{'x'}, true).ok);
  EXPECT_EQ(slurp(root / "base" / "Photos" / "taken.jpg"), "w");
  EXPECT_EQ(names_in(root / "base" / "Photos"), (std::vector<std::string>{"taken.jpg", "taken_1.jpg"}));

  // Bytes let go leave nothing.
  StagedBytes dropped = detail::stage_in(scope, p("base"));
  ASSERT_TRUE(dropped);
  dropped->append(body.data(), body.size());
  dropped.reset();
  EXPECT_EQ(names_in(root / "plain"), std::vector<std::string>{"Photos"});
}

}  // namespace
}  // namespace webshell
