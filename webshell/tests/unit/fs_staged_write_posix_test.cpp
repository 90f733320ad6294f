// Bytes staged on the disk while they arrive, then placed by a write: on a disk that allows it the
// staged file has no name until the write links it beside its target, and the write checks its
// own path as any other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_size_limit_posix.h"
#include "fs_plugin_fixture.h"
#include "plugins/fs_ops.h"
#include "plugins/fs_scoped_write.h"
#include "plugins/fs_staging_record.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

StagedBytes staged_with(const FsScope& scope, const std::string& folder, const std::string& bytes) {
  StagedBytes staged = detail::stage_in(scope, folder);
  if (staged) staged->append(bytes.data(), bytes.size());
  return staged;
}

TEST_F(FsPlugin, StagedBytesTakeTheTargetsPlaceWhole) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  std::ofstream(root / "base" / "s.bin") << "old";
  const auto outside = snapshot(root / "outside");

  StagedBytes staged = detail::stage_in(scope, p("base"));
  ASSERT_TRUE(staged);
  staged->append("ab", 2);
  staged->append("cd", 2);
  EXPECT_EQ(staged->size(), 4u);
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"s.bin"})
      << "nothing is named while staged";

  auto written =
      app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/s.bin")}}, staged);
  ASSERT_TRUE(written->ok) << written->value;
  EXPECT_EQ(slurp(root / "base" / "s.bin"), "abcd");
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"s.bin"});

  // Below the folder it was staged in, with the permissions of any other write.
  fs::create_directories(root / "base" / "deep" / "er");
  ASSERT_TRUE(write("base/plain.bin", Bytes{'p'}).ok);
  auto deeper =
      app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/deep/er/d.bin")}},
                        staged_with(scope, p("base"), "deep"));
  ASSERT_TRUE(deeper->ok) << deeper->value;
  EXPECT_EQ(slurp(root / "base" / "deep" / "er" / "d.bin"), "deep");
  EXPECT_EQ(fs::status(root / "base" / "deep" / "er" / "d.bin").permissions(),
            fs::status(root / "base" / "plain.bin").permissions());

  // The write's own path is checked: staged in the scope, placed outside it, it is refused.
  struct Case {
    std::string path;
    std::string error;
  };
  fs::create_directory(root / "base" / "dir");
  const Case refused[] = {
      {p("outside/o.bin"), "forbidden path: " + p("outside/o.bin")},
      {p("base/dir"), "failed to write " + p("base/dir") + ": Is a directory (os error 21)"},
      {p("base/none/x.bin"),
       "path not found: " + p("base/none/x.bin") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : refused) {
    auto reply = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", c.path}},
                                   staged_with(scope, p("base"), "no"));
    EXPECT_FALSE(reply->ok) << c.path;
    EXPECT_EQ(reply->value, c.error);
  }
  EXPECT_EQ(snapshot(root / "outside"), outside);

  // Staged bytes let go without a write leave nothing anywhere.
  staged_with(scope, p("base"), "dropped").reset();
  EXPECT_EQ(names_in(root / "base"),
            (std::vector<std::string>{"deep", "dir", "plain.bin", "s.bin"}));
}

// A folder that the scope does not allow, or that is not a folder there, stages nothing: the
// caller keeps the bytes in memory, and nothing outside is touched.
TEST_F(FsPlugin, OnlyAFolderOfTheScopeStagesBytes) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  fs::create_directory_symlink(root / "outside", root / "base" / "away");
  std::ofstream(root / "base" / "file.txt") << "f";
  const auto outside = snapshot(root / "outside");
  for (const std::string& folder :
       {p("outside"), p("base/away"), p("base/none"), p("base/file.txt"), std::string("")}) {
    EXPECT_FALSE(detail::stage_in(scope, folder)) << folder;
  }
  EXPECT_EQ(snapshot(root / "outside"), outside);
}

// A staged file that could not take all of its bytes (here the file-size limit; a full disk
// alike) fails its write with the system's error, and the target keeps what it held.
TEST_F(FsPlugin, AStagedFileThatMissedBytesFailsItsWrite) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  std::ofstream(root / "base" / "t.bin") << "old";
  StagedBytes staged = detail::stage_in(scope, p("base"));
  ASSERT_TRUE(staged);

  {
    const test::FileSizeLimit limit(64 * 1024);
    const std::string piece(48 * 1024, 'x');
    staged->append(piece.data(), piece.size());
    staged->append(piece.data(), piece.size());
    staged->append(piece.data(), piece.size());
  }

  auto reply =
      app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/t.bin")}}, staged);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "failed to write " + p("base/t.bin") + ": File too large (os error 27)");
  EXPECT_EQ(slurp(root / "base" / "t.bin"), "old");
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"t.bin"});
}

// Bytes staged on one disk and written to another cannot be linked across: they are copied.
TEST_F(FsPlugin, StagedBytesForAnotherDiskAreCopied) {
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(root.c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(shm.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "needs a writable /dev/shm on a disk of its own";
  }
  const fs::path other = shm / ("webshell-staged-" + std::to_string(::getpid()));
  fs::remove_all(other);
  fs::create_directory(other);
  allow();
  FsScope& scope = *get_file_system_scope(app->app());
  ASSERT_TRUE(allow_directory_recursive(scope, other));
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + 7) & 255);

  auto reply = app->invoke_bytes("main", "plugin:fs|write_file", {{"path", p("base/c.bin")}},
                                 staged_with(scope, other.string(), body));
  EXPECT_TRUE(reply->ok) << reply->value;
  EXPECT_EQ(slurp(root / "base" / "c.bin"), body);
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"c.bin"});
  EXPECT_TRUE(fs::is_empty(other));
  fs::remove_all(other);
}

// A program killed while a body is staged under a name leaves it behind, entered in the record:
// the next sweep removes that file and nothing else of the same form, and forgets the entry.
TEST_F(FsPlugin, AProgramKilledMidWriteLeavesAFileTheNextSweepRemoves) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  detail::StagingRecord* record = staging_record(app->app()).get();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past the size an entry first allows, in pieces; then the end no destructor sees.
    StagedBytes staged = detail::stage_in(scope, p("base"), detail::StagingForm::named, record);
    const std::string piece(1 << 20, 'k');
    for (int i = 0; staged && i < 20; ++i) staged->append(piece.data(), piece.size());
    ::_exit(staged && staged->held() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> left = names_in(root / "base");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(detail::is_staging_name(left[0])) << left[0];
  EXPECT_EQ(fs::file_size(root / "base" / left[0]), 20u << 20);
  // The user's file of the very same form beside it.
  const std::string users = ".film.mkv.0123456789abcdef.part";
  std::ofstream(root / "base" / users) << "the user's";

  const std::vector<std::string> removed = record->sweep();
  EXPECT_EQ(removed, std::vector<std::string>{p("base/" + left[0])});
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{users});
  EXPECT_EQ(slurp(root / "base" / users), "the user's");
  EXPECT_TRUE(fs::is_empty(record_folder));
}

}  // namespace
}  // namespace webshell
