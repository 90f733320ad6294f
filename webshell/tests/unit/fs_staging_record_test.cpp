// The staging record, on every system: the name form of the plug-in's staging files, the record's
// entry for each named one while it has its name, and the sweep that removes a leftover only when
// an entry of a program that has ended still names that very file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/path_text.h"
#include "fs_plugin_fixture.h"
#include "plugins/fs_ops.h"
#include "plugins/fs_scoped_write.h"
#include "plugins/fs_staging_record.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

TEST(StagingNames, AreOfTheOwnFormAndFitAName) {
  struct Case {
    const char* name;
    bool form;
  };
  const Case cases[] = {
      {".photo.jpg.fedcba9876543210.part", true},
      {".notes.txt.00112233445566aa.part", true},
      {"...0123456789abcdef.part", true},
      {".notes.part", false},
      {"film.mkv.0123456789abcdef.part", false},
      {".film.mkv.0123456789abcdeg.part", false},
      {".film.mkv.0123456789ABCDEF.part", false},
      {".film.mkv.0123456789abcdef0.part", false},
      {"..0123456789abcdef.part", false},
      {".film.mkv.0123456789abcdef.partial", false},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::is_staging_name(c.name), c.form) << c.name;

  const std::string made = detail::staging_name("photo.jpg");
  EXPECT_TRUE(detail::is_staging_name(made)) << made;
  EXPECT_TRUE(made.starts_with(".photo.jpg.")) << made;
  EXPECT_NE(detail::staging_name("photo.jpg"), made) << "each name is drawn afresh";
  // A long name is cut to fit, never inside a character: 300 "é" take 600 bytes or 300 UTF-16
  // units, and a name may have 255.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  const std::string cut = detail::staging_name(long_name);
  EXPECT_TRUE(detail::is_staging_name(cut));
  const std::string kept = cut.substr(1, cut.size() - 1 - 22);
  EXPECT_EQ(kept.size() % 2, 0u) << "whole characters only";
  const std::size_t units = detail::windows_host() ? kept.size() / 2 + 23 : cut.size();
  EXPECT_LE(units, 255u);
  EXPECT_GE(units, 254u);
}

struct StagingRecord : FsPlugin {
  std::vector<std::string> entries() const {
    std::vector<std::string> found;
    if (!fs::exists(record_folder)) return found;
    for (const auto& item : fs::directory_iterator(record_folder)) found.push_back(item.path().filename().string());
    return found;
  }
  detail::StagingRecord& record() { return *staging_record(app->app()); }
  // The entry a program that ended midway left for `name` in base, as it wrote it.
  void dead_entry(const std::string& tag, const Json& entry) {
    fs::create_directories(record_folder);
    std::ofstream(record_folder / ("staging-" + tag + ".entry"), std::ios::binary) << entry.dump();
  }
  Json entry_for(const std::string& name, std::uint64_t size, std::uint64_t upto) {
    ScopedPath place{root / "base", {name}};
    auto info = detail::link_info(place);
    EXPECT_TRUE(info) << name;
    const detail::FileIdentity id = info ? info.value().identity : detail::FileIdentity{};
    return {{"folder", detail::utf8_of(root / "base")}, {"name", name}, {"volume", id.volume},
            {"file", id.file},   {"size", size},  {"upto", upto}};
  }
  void make(const std::string& name, const std::string& content) {
    std::ofstream(root / "base" / name, std::ios::binary) << content;
  }
};

// A named staging file is entered before it is made and while it waits; a sweep leaves a live
// program's entry and file alone; the entry goes once the file takes its place or is dropped.
TEST_F(StagingRecord, ANamedStagingFileIsEnteredOnlyWhileItHasItsName) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  StagedBytes staged = detail::stage_in(scope, p("base"), detail::StagingForm::named, &record());
  ASSERT_TRUE(staged);
  staged->append("abc", 3);
  ASSERT_EQ(entries().size(), 1u);
  const std::vector<std::string> waiting = names_in(root / "base");
  EXPECT_TRUE(record().sweep().empty());
  EXPECT_EQ(names_in(root / "base"), waiting) << "a live program's staging stays";
  EXPECT_EQ(entries().size(), 1u);

  auto write = detail::open_scoped_write(scope, p("base/placed.txt"), *staged);
  ASSERT_TRUE(write) << write.error().message;
  ASSERT_TRUE(write.value().commit(detail::Placement::only_if_free));
  EXPECT_TRUE(entries().empty()) << "placed, the file is no staging file of ours";
  EXPECT_TRUE(record().sweep().empty());
  EXPECT_EQ(slurp(root / "base" / "placed.txt"), "abc");

  {
    StagedBytes dropped = detail::stage_in(scope, p("base"), detail::StagingForm::named, &record());
    ASSERT_TRUE(dropped);
    EXPECT_EQ(entries().size(), 1u);
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"placed.txt"});
}

// Only a file that an entry of an ended program still names, as that very file, is removed;
// every entry the sweep could settle is gone after it, and each removal is logged.
TEST_F(StagingRecord, ASweepRemovesOnlyTheVeryFileAnEndedProgramsEntryNames) {
  allow();
  std::vector<std::string> logged;
  set_staging_record_folder(app->app(), record_folder);
  detail::StagingRecord record(record_folder, [&](const std::string& line) { logged.push_back(line); });

  const std::string leftover = ".film.mkv.0123456789abcdef.part";
  make(leftover, "half a film");
  dead_entry("a", entry_for(leftover, 0, 100));
  // The user's own files of the same form: one no entry names, one that took the name of a
  // leftover the user removed, one that grew past what its entry allows, and a user's file of
  // another form whose identity an entry names.
  const std::string users = ".photo.jpg.fedcba9876543210.part";
  make(users, "the user's");
  const std::string replaced = ".notes.txt.00112233445566aa.part";
  make(replaced, "old");
  const Json stale = entry_for(replaced, 0, 100);
  // Moved away, the old file keeps its identity, which the new one cannot then have.
  fs::rename(root / "base" / replaced, root / "base" / "moved.bin");
  make(replaced, "the user's notes");
  dead_entry("b", stale);
  const std::string grown = ".big.bin.aaaaaaaaaaaaaaaa.part";
  make(grown, std::string(200, 'g'));
  dead_entry("c", entry_for(grown, 0, 100));
  make("photo.jpg", "the user's photo");
  Json other_form = entry_for("photo.jpg", 0, 100);
  dead_entry("d", other_form);
  // Entries that name nothing for sure: no identity (its program ended before the file was made),
  // unreadable, and a folder that is gone.
  dead_entry("e", {{"folder", detail::utf8_of(root / "base")}, {"name", ".x.bbbbbbbbbbbbbbbb.part"}});
  fs::create_directories(record_folder);
  std::ofstream(record_folder / "staging-f.entry") << "{not json";
  Json gone = entry_for(users, 0, 100);
  gone["folder"] = detail::utf8_of(root / "base" / "gone");
  dead_entry("g", gone);

  const std::vector<std::string> before = names_in(root / "base");
  const std::vector<std::string> removed = record.sweep();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], detail::utf8_of(root / "base" / leftover));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "removed a staging file an earlier run left: " + removed[0]);
  std::vector<std::string> after = before;
  std::erase(after, leftover);
  EXPECT_EQ(names_in(root / "base"), after);
  EXPECT_EQ(slurp(root / "base" / users), "the user's");
  EXPECT_EQ(slurp(root / "base" / replaced), "the user's notes");
  EXPECT_EQ(slurp(root / "base" / "photo.jpg"), "the user's photo");
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(record.sweep().empty());
}

// A folder appears where a write was to take a free place: the place is taken, as by a file.
TEST_F(StagingRecord, AFolderAtTheTargetIsATakenPlaceForEveryStaging) {
  allow();
  const FsScope& scope = *get_file_system_scope(app->app());
  fs::create_directories(root / "base" / "photo.jpg" / "inner");
  for (const auto form : {detail::StagingForm::any, detail::StagingForm::named}) {
    StagedBytes staged = detail::stage_in(scope, p("base"), form, &record());
    ASSERT_TRUE(staged);
    staged->append("abc", 3);
    auto write = detail::open_scoped_write(scope, p("base/photo.jpg"), *staged);
    ASSERT_TRUE(write) << write.error().message;
    auto committed = write.value().commit(detail::Placement::only_if_free);
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().message.starts_with("path already exists: ")) << committed.error().message;
    EXPECT_TRUE(staged->held());
  }
  EXPECT_TRUE(fs::is_directory(root / "base" / "photo.jpg" / "inner"));
}

}  // namespace
}  // namespace webshell
