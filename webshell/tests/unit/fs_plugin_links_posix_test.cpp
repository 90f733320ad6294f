// The fs plug-in with links planted in the allowed folder, and swapped in while calls run: no
// operation may end up outside it. POSIX makes links without privileges; Windows does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fs_plugin_fixture.h"
#include "plugins/fs_scoped_write.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

TEST_F(FsPlugin, LinksToOutsideAreRefusedWhateverTheCall) {
  allow();
  std::ofstream(root / "base" / "in.txt") << "in";
  fs::create_symlink(root / "outside" / "new.txt", root / "base" / "dangling");
  fs::create_directory_symlink(root / "outside", root / "base" / "out");
  fs::create_symlink(root / "outside" / "keep.txt", root / "base" / "keep");
  const auto before = snapshot(root / "outside");
  struct Case {
    const char* name;
    Json payload;
    const char* refused;  // the path the refusal names
  };
  const Case cases[] = {
      {"write_text_file", {{"path", p("base/out/new.txt")}, {"data", "x"}}, "base/out/new.txt"},
      {"copy_file", {{"fromPath", p("base/keep")}, {"toPath", p("base/c.txt")}}, "base/keep"},
      {"read_text_file", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"read_file", {{"path", p("base/keep")}}, "base/keep"},
      {"stat", {{"path", p("base/keep")}}, "base/keep"},
      {"lstat", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"exists", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"read_dir", {{"path", p("base/out")}}, "base/out"},
      {"mkdir", {{"path", p("base/out/d")}}, "base/out/d"},
      {"mkdir", {{"path", p("base/out/x/y")}, {"options", {{"recursive", true}}}}, "base/out/x/y"},
      {"remove", {{"path", p("base/out/keep.txt")}}, "base/out/keep.txt"},
      {"rename", {{"oldPath", p("base/in.txt")}, {"newPath", p("base/out/moved.txt")}}, "base/out/moved.txt"},
      {"rename", {{"oldPath", p("base/out/keep.txt")}, {"newPath", p("base/moved.txt")}}, "base/out/keep.txt"},
      {"truncate", {{"path", p("base/keep")}}, "base/keep"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok) << c.name << " " << c.payload.dump();
    EXPECT_EQ(reply.value, "forbidden path: " + p(c.refused)) << c.name;
  }
  EXPECT_EQ(write("base/out/w.bin", Bytes{1}).value, "forbidden path: " + p("base/out/w.bin"));
  // A copy or a write onto the dangling link replaces the link, inside.
  ASSERT_TRUE(call("copy_file", {{"fromPath", p("base/in.txt")}, {"toPath", p("base/dangling")}}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "dangling"));
  EXPECT_EQ(slurp(root / "base" / "dangling"), "in");
  fs::remove(root / "base" / "dangling");
  fs::create_symlink(root / "outside" / "new.txt", root / "base" / "dangling");
  ASSERT_TRUE(write("base/dangling", Bytes{'w'}).ok);
  EXPECT_EQ(slurp(root / "base" / "dangling"), "w");
  EXPECT_EQ(snapshot(root / "outside"), before);
  EXPECT_EQ(slurp(root / "base" / "in.txt"), "in");
}

// Links that stay inside are not followed either: a path through one is refused, and a call on
// the link itself acts on the link (listed as one, replaced by a write, removed as itself).
TEST_F(FsPlugin, LinksInsideThePlaceAreActedOnNeverFollowed) {
  allow();
  fs::create_directories(root / "base" / "a");
  std::ofstream(root / "base" / "a" / "f.txt") << "real";
  fs::create_directory_symlink(root / "base" / "a", root / "base" / "alias");
  fs::create_symlink(root / "base" / "a" / "f.txt", root / "base" / "f.lnk");
  fs::create_symlink(root / "base" / "missing", root / "base" / "gone");

  EXPECT_EQ(call("read_text_file", {{"path", p("base/alias/f.txt")}}).value,
            "forbidden path: " + p("base/alias/f.txt"));
  EXPECT_EQ(call("stat", {{"path", p("base/f.lnk")}}).value, "forbidden path: " + p("base/f.lnk"));
  auto link = call("lstat", {{"path", p("base/f.lnk")}});
  ASSERT_TRUE(link.ok) << link.value;
  EXPECT_EQ(link.value["isSymlink"], true);
  EXPECT_EQ(link.value["isFile"], false);
  EXPECT_EQ(call("exists", {{"path", p("base/gone")}}).value, true);
  auto listing = call("read_dir", {{"path", p("base")}});
  ASSERT_TRUE(listing.ok);
  for (const auto& entry : listing.value) {
    const bool is_link = entry["name"] != "a";
    EXPECT_EQ(entry["isSymlink"], is_link) << entry.dump();
    EXPECT_EQ(entry["isDirectory"], !is_link) << entry.dump();
    EXPECT_EQ(entry["isFile"], false) << entry.dump();
  }

  EXPECT_TRUE(write("base/gone", Bytes{'n'}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "gone"));
  EXPECT_EQ(slurp(root / "base" / "gone"), "n");
  EXPECT_FALSE(fs::exists(root / "base" / "missing"));
  ASSERT_TRUE(call("copy_file", {{"fromPath", p("base/a/f.txt")}, {"toPath", p("base/f.lnk")}}).ok);
  EXPECT_FALSE(fs::is_symlink(root / "base" / "f.lnk"));
  EXPECT_EQ(slurp(root / "base" / "f.lnk"), "real");
  ASSERT_TRUE(call("remove", {{"path", p("base/alias")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "base" / "alias")));
  EXPECT_EQ(slurp(root / "base" / "a" / "f.txt"), "real");
  // A folder removed with everything in it loses its links, never what they point to.
  fs::create_directories(root / "base" / "tree" / "deep");
  fs::create_directory_symlink(root / "outside", root / "base" / "tree" / "deep" / "out");
  const auto outside = snapshot(root / "outside");
  ASSERT_TRUE(call("remove", {{"path", p("base/tree")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(root / "base" / "tree"));
  EXPECT_EQ(snapshot(root / "outside"), outside);
}

// The temporary names of earlier versions could be foreseen; links planted under them are never
// opened, and the write still lands whole under its own name.
TEST_F(FsPlugin, PlantedTemporaryNamesAreNeverOpened) {
  allow();
  for (int n = 0; n < 64; ++n) {
    const std::string planted = ".f.bin." + std::to_string(::getpid()) + "." + std::to_string(n) + ".part";
    fs::create_symlink(root / "outside" / ("planted-" + std::to_string(n)), root / "base" / planted);
  }
  const auto before = snapshot(root / "outside");
  for (unsigned char n = 0; n < 3; ++n) EXPECT_TRUE(write("base/f.bin", Bytes{n, 'x'}).ok);
  EXPECT_EQ(slurp(root / "base" / "f.bin"), std::string("\x02x", 2));
  EXPECT_FALSE(fs::is_symlink(root / "base" / "f.bin"));
  EXPECT_EQ(snapshot(root / "outside"), before);
  EXPECT_EQ(names_in(root / "base").size(), 65u);  // the planted links and the file, nothing else
}

// A folder of the path swapped back and forth with a link to outside while calls run: each call
// meets the folder or the link, and never goes through the link. Counted on the outside folder.
// The calls are the plug-in's own steps (the scope's check, then the operation) without the
// command layer, so that enough of them run to meet the swaps in every state.
TEST_F(FsPlugin, ALinkSwappedInDuringCallsNeverLeadsOut) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  fs::create_directories(root / "base" / "sw");
  std::ofstream(root / "base" / "sw" / "keep.txt") << "inside";
  fs::create_directory_symlink(root / "outside", root / "base" / "swl");
  // Outside holds every name the calls use, with content the inside never has.
  for (const char* name : {"keep.txt", "w.txt", "c.txt", "r.txt", "only-outside.txt"}) {
    std::ofstream(root / "outside" / name) << "outside " << name;
  }
  fs::create_directories(root / "outside" / "d" / "x");
  const auto before = snapshot(root / "outside");

  const std::string sw = (root / "base" / "sw").string();
  const std::string swl = (root / "base" / "swl").string();
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, sw.c_str(), AT_FDCWD, swl.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  auto at = [&](const std::string& rel) { return scope.reach(p("base/sw/" + rel)); };
  int leaked = 0;
  int inside = 0;
  // At least 500 rounds, and more (within a bound) until enough reads met the folder itself: on
  // a busy single processor most calls meet the link.
  for (int round = 0; round < 500 || (inside < 20 && round < 20000); ++round) {
    if (auto place = at("keep.txt")) {
      if (auto read = detail::read_whole_file(*place)) (read.value() == "inside" ? inside : leaked) += 1;
      if (auto info = detail::file_info(*place); info && info.value().size != 6) ++leaked;
    }
    if (auto place = at("only-outside.txt"); place && detail::link_info(*place)) ++leaked;
    if (auto place = scope.reach(sw)) {
      if (auto listing = detail::list_folder(*place)) {
        for (const auto& entry : listing.value()) leaked += entry.name == "only-outside.txt";
      }
    }
    if (auto w = detail::open_scoped_write(scope, p("base/sw/w.txt"))) {
      (void)w.value().append("i", 1);
      (void)w.value().commit();
    }
    auto from = at("keep.txt");
    auto to = at("c.txt");
    if (from && to) (void)detail::copy_whole_file(*from, *to);
    auto renamed = at("r.txt");
    if (to && renamed) (void)detail::rename_entry(*to, *renamed);
    if (renamed) (void)detail::truncate_file(*renamed, 1);
    if (auto place = at("d/x")) (void)detail::make_folder(*place, true);
    if (auto place = at("d")) (void)detail::remove_entry(*place, true);
    if (auto place = at("w.txt")) (void)detail::remove_entry(*place, false);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(snapshot(root / "outside"), before);
}

// Names are taken as they stand: a "\" is part of one, and the longest name the system allows can
// be written (the temporary name beside it is cut to fit).
}  // namespace
}  // namespace webshell
