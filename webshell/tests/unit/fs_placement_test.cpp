// How a write takes its target's place, on every system: `createNew` only where nothing is at that
// instant, else whole and in one step; staged bytes that a write could not place stay held for
// another; and the files a write stages are hidden, of the plug-in's own name form, and gone once
// the write has ended either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fs_plugin_fixture.h"
#include "plugins/fs_ops.h"
#include "plugins/fs_scoped_write.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

const Json kCreateNew = {{"createNew", true}};

// The ways a write gets its bytes: whole in memory, or staged ahead in either form.
enum class Source { memory, staged, staged_named };
const Source kSources[] = {Source::memory, Source::staged, Source::staged_named};
const char* name_of(Source source) {
  return source == Source::memory ? "memory" : source == Source::staged ? "staged" : "staged named";
}

struct Placement : FsPlugin {
  StagedBytes stage(const std::string& bytes, detail::StagingForm form = detail::StagingForm::any) {
    StagedBytes staged = detail::stage_in(*get_file_system_scope(app->app()), p("base"), form);
    EXPECT_TRUE(staged);
    if (staged) staged->append(bytes.data(), bytes.size());
    return staged;
  }
  Payload payload(Source source, const std::string& bytes) {
    if (source == Source::memory) return Bytes(bytes.begin(), bytes.end());
    return stage(bytes, source == Source::staged ? detail::StagingForm::any : detail::StagingForm::named);
  }
  testing::PageReply write_to(const std::string& rel, Payload bytes, const Json& options = nullptr) {
    Json args = {{"path", p(rel)}};
    if (!options.is_null()) args["options"] = options;
    auto reply = app->invoke_bytes("main", "plugin:fs|write_file", std::move(args), std::move(bytes));
    EXPECT_TRUE(reply) << rel;
    return reply.value_or(testing::PageReply{false, "no reply"});
  }
};

TEST_F(Placement, ACreateNewWriteTakesOnlyAFreePlace) {
  allow();
  fs::create_directories(root / "base" / "sub" / "dir");
  for (const Source source : kSources) {
    SCOPED_TRACE(name_of(source));
    std::ofstream(root / "base" / "sub" / "taken.txt") << "the user's";
    // A free place takes the file, a folder below the staging one included.
    auto made = write_to("base/sub/new.txt", payload(source, "ours"), kCreateNew);
    EXPECT_TRUE(made.ok) << made.value;
    EXPECT_EQ(slurp(root / "base" / "sub" / "new.txt"), "ours");
    // A taken one is left as it was, and says so in a text of its own.
    auto taken = write_to("base/sub/taken.txt", payload(source, "ours"), kCreateNew);
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.value, "path already exists: " + p("base/sub/taken.txt") + ": File exists (os error 17)");
    EXPECT_EQ(slurp(root / "base" / "sub" / "taken.txt"), "the user's");
    // A folder is a taken place as a file is, and no file to be replaced.
    auto folder = write_to("base/sub/dir", payload(source, "ours"), kCreateNew);
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.value, "path already exists: " + p("base/sub/dir") + ": File exists (os error 17)");
    auto over_folder = write_to("base/sub/dir", payload(source, "ours"));
    EXPECT_FALSE(over_folder.ok);
    EXPECT_EQ(over_folder.value, "failed to write " + p("base/sub/dir") + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(root / "base" / "sub" / "dir"));
    // Without the option the same write replaces the file, whole.
    auto replaced = write_to("base/sub/taken.txt", payload(source, "ours"));
    EXPECT_TRUE(replaced.ok) << replaced.value;
    EXPECT_EQ(slurp(root / "base" / "sub" / "taken.txt"), "ours");
    EXPECT_EQ(names_in(root / "base" / "sub"), (std::vector<std::string>{"dir", "new.txt", "taken.txt"}));
    EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"sub"});
    fs::remove(root / "base" / "sub" / "new.txt");
  }
  auto mistyped = write_to("base/x.txt", Bytes{'x'}, {{"createNew", "yes"}});
  EXPECT_EQ(mistyped.value,
            "invalid args `options` for command `plugin:fs|write_file`: invalid type: string \"yes\", expected "
            "a boolean (in `createNew`)");
  EXPECT_EQ(write_to("base/x.txt", Bytes{'x'}, 3).value,
            "invalid args `options` for command `plugin:fs|write_file`: invalid type: integer `3`, expected a map");
  EXPECT_FALSE(fs::exists(root / "base" / "x.txt"));
}

// Staged bytes whose write could not place them are still there: the next free name takes them,
// or the write again once their folder is back, without the body crossing again.
TEST_F(Placement, StagedBytesAWriteCouldNotPlaceStayForAnother) {
  allow();
  std::string body(200 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + 5) & 255);
  for (const detail::StagingForm form : {detail::StagingForm::any, detail::StagingForm::named}) {
    SCOPED_TRACE(form == detail::StagingForm::any ? "any" : "named");
    fs::remove_all(root / "base");
    fs::create_directories(root / "base");
    std::ofstream(root / "base" / "photo.jpg") << "the user's";
    StagedBytes staged = stage(body, form);
    ASSERT_TRUE(staged);
    EXPECT_FALSE(write_to("base/photo.jpg", staged, kCreateNew).ok);
    EXPECT_TRUE(staged->held());
    EXPECT_FALSE(write_to("base/gone/photo.jpg", staged, kCreateNew).ok);
    EXPECT_TRUE(staged->held());
    fs::create_directory(root / "base" / "gone");
    auto placed = write_to("base/gone/photo.jpg", staged, kCreateNew);
    ASSERT_TRUE(placed.ok) << placed.value;
    EXPECT_FALSE(staged->held());
    EXPECT_EQ(slurp(root / "base" / "gone" / "photo.jpg"), body);
    EXPECT_EQ(slurp(root / "base" / "photo.jpg"), "the user's");
    EXPECT_EQ(names_in(root / "base"), (std::vector<std::string>{"gone", "photo.jpg"}));
    // Taken once, they are gone: a second write has nothing to place.
    EXPECT_EQ(write_to("base/again.jpg", staged).value,
              "failed to write " + p("base/again.jpg") + ": Bad file descriptor (os error 9)");
  }
}

// What a write stages is hidden and of the plug-in's own name form while it waits, never the
// target's own name, and gone with the bytes whatever becomes of them.
TEST_F(Placement, NamedStagingIsHiddenOfItsOwnFormAndLeavesNothing) {
  allow();
  const std::regex own_form(R"(\.upload\.[0-9a-f]{16}\.part)");
  {
    StagedBytes staged = stage("waiting", detail::StagingForm::named);
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->named());
    const auto names = names_in(root / "base");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], own_form)) << names[0];
  }
  EXPECT_TRUE(fs::is_empty(root / "base")) << "dropped bytes leave nothing";

  StagedBytes staged = stage("placed", detail::StagingForm::named);
  ASSERT_TRUE(write_to("base/p.txt", staged).ok);
  EXPECT_EQ(names_in(root / "base"), std::vector<std::string>{"p.txt"});
  staged.reset();
  EXPECT_EQ(slurp(root / "base" / "p.txt"), "placed") << "the placed file outlives its staging";
}

}  // namespace
}  // namespace webshell
