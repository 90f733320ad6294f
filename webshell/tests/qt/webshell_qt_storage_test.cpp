// Local storage lives in the persistent profile: what one run writes, the next run reads.
// The test runs this program twice as child processes with the same profile folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

constexpr char kChildMode[] = "WEBSHELL_STORAGE_CHILD";
constexpr char kValueVar[] = "WEBSHELL_STORAGE_VALUE";
std::string g_self;

int run_child(const char* test, const std::string& profile, const std::string& value) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildMode, "1", 1);
    ::setenv(kValueVar, value.c_str(), 1);
    ::setenv("WEBSHELL_TEST_PROFILE_DIR", profile.c_str(), 1);
    const std::string filter = std::string("--gtest_filter=") + test;
    ::execl(g_self.c_str(), g_self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(Storage, LocalStorageSurvivesARestart) {
  char pattern[] = "/tmp/webshell-storage-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string profile = pattern;
  const std::string value = "v" + std::to_string(std::random_device{}());
  ASSERT_EQ(run_child("Child.Write", profile, value), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(profile) / "storage"));
  EXPECT_EQ(run_child("Child.Read", profile, value), 0);
  // A fresh folder holds nothing: the value came from the profile, not from somewhere else.
  char other[] = "/tmp/webshell-storage-XXXXXX";
  ASSERT_NE(::mkdtemp(other), nullptr);
  EXPECT_EQ(run_child("Child.ReadsNothing", other, value), 0);
  std::filesystem::remove_all(profile);
  std::filesystem::remove_all(other);
}

void open_main() {
  WindowConfig config;
  config.label = "main";
  auto made = create_window(app(), config);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(wait_page_ready("main"));
}

TEST(Child, Write) {
  open_main();
  const QString value = QString::fromLocal8Bit(std::getenv(kValueVar));
  js("main", QStringLiteral("localStorage.setItem('kept', '%1')").arg(value));
  const auto back = js("main", QStringLiteral("localStorage.getItem('kept')"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->toString(), value);
}

TEST(Child, Read) {
  open_main();
  const auto back = js("main", QStringLiteral("localStorage.getItem('kept')"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->toString(), QString::fromLocal8Bit(std::getenv(kValueVar)));
}

TEST(Child, ReadsNothing) {
  open_main();
  const auto back = js("main", QStringLiteral("localStorage.getItem('kept') === null"));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->toBool());
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (!std::getenv(kChildMode)) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(filter) = "Storage.*";
    return RUN_ALL_TESTS();
  }
  Manifest manifest;
  manifest.assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><html><head><title>Main</title></head><body></body></html>"}});
  return run_tests_in_app(argc, argv, std::move(manifest), [](AppBuilder&) {});
}
