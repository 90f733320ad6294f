// The shell's Windows platform files with real processes, consoles and files: the lookup of
// taskkill and how it is started, debug lines on standard output, and the program's arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/taskkill_win.h"

namespace {

namespace fs = std::filesystem;
using quillorant::windows::first_file_in;
using quillorant::windows::taskkill_command_line;
using quillorant::windows::taskkill_folders;

std::string utf8(const std::wstring& wide) {
  const std::u8string text = fs::path(wide).u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::wstring self_path() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, length);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A folder of the test's own under the temporary folder, gone at the end.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::wstring& name) {
    path = fs::temp_directory_path() / (L"ql-win-" + name + L"-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Puts a variable of the process's environment in place for one test.
struct EnvVar {
  std::wstring name;
  std::wstring saved;
  bool had;
  EnvVar(std::wstring n, const std::wstring& value) : name(std::move(n)) {
    wchar_t buffer[32768];
    had = GetEnvironmentVariableW(name.c_str(), buffer, 32768) > 0;
    if (had) saved = buffer;
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~EnvVar() { SetEnvironmentVariableW(name.c_str(), had ? saved.c_str() : nullptr); }
};

// Our standard output replaced by a file for one test.
struct OutputToFile {
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE file;
  explicit OutputToFile(const fs::path& path) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       CREATE_ALWAYS, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
  }
  ~OutputToFile() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
  }
};

TEST(TaskkillLookup, OwnFolderThenSystemThenWindowsThenPathInItsOrder) {
  EnvVar path(L"PATH", L"C:\\tools;\"C:\\Program Files\\kit\";;D:\\bin\\");
  wchar_t system[MAX_PATH], windows[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring self = self_path();
  const std::vector<std::wstring> expected{self.substr(0, self.find_last_of(L"\\/")), system, windows,
                                           L"C:\\tools", L"C:\\Program Files\\kit", L"D:\\bin\\"};
  EXPECT_EQ(taskkill_folders(), expected);
}

TEST(TaskkillLookup, TheFirstFolderThatHoldsTheFileWins) {
  TempFolder root(L"lookup");
  for (const wchar_t* name : {L"empty", L"second", L"third", L"named-folder"}) fs::create_directory(root.path / name);
  std::ofstream(root.path / "second" / "taskkill.exe") << "x";
  std::ofstream(root.path / "third" / "taskkill.exe") << "x";
  fs::create_directory(root.path / "named-folder" / "taskkill.exe");  // a folder of that name does not count
  const auto folder = [&](const wchar_t* name) { return (root.path / name).wstring(); };

  EXPECT_EQ(first_file_in({folder(L"empty"), folder(L"named-folder"), folder(L"second"), folder(L"third")}, L"taskkill.exe"),
            (root.path / "second" / "taskkill.exe").wstring());
  EXPECT_EQ(first_file_in({L"", folder(L"third"), folder(L"second")}, L"taskkill.exe"),
            (root.path / "third" / "taskkill.exe").wstring());
  EXPECT_EQ(first_file_in({folder(L"empty"), folder(L"named-folder")}, L"taskkill.exe"), L"");
}

TEST(Taskkill, CommandLineQuotesTheProgramAndEndsTheTreeByImageName) {
  EXPECT_EQ(taskkill_command_line(L"C:\\Windows\\system32\\taskkill.exe"),
            L"\"C:\\Windows\\system32\\taskkill.exe\" /F /IM quillorant-backend.exe /T");
  EXPECT_EQ(taskkill_command_line(L"C:\\Program Files\\Ünï\\taskkill.exe"),
            L"\"C:\\Program Files\\Ünï\\taskkill.exe\" /F /IM quillorant-backend.exe /T");
}

// A taskkill.exe stands beside this test program, so the lookup's first folder finds it.
TEST(KillBackendTree, StartsTaskkillWithItsArgumentsOnOurOwnStandardOutput) {
  TempFolder root(L"kill");
  const fs::path record = root.path / "command line.txt";
  const fs::path output = root.path / "output.txt";
  EnvVar where(L"QL_FAKE_TASKKILL_RECORD", record.wstring());
  {
    OutputToFile redirected(output);
    quillorant::kill_backend_tree();
    ASSERT_TRUE(wait_for_file(record)) << "taskkill was not started";
  }
  const std::wstring self = self_path();
  const std::wstring program = self.substr(0, self.find_last_of(L"\\/")) + L"\\taskkill.exe";
  EXPECT_EQ(read_file(record), utf8(taskkill_command_line(program)));
  EXPECT_EQ(read_file(output), "fake taskkill ran\n");
}

// The handle values the process would be given next. A call that keeps no handle leaves them as
// they were; one that keeps one takes a value among them.
std::set<HANDLE> next_handles() {
  std::vector<HANDLE> made;
  for (int i = 0; i < 8; ++i) made.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE h : made) CloseHandle(h);
  return {made.begin(), made.end()};
}

// Folders without a taskkill.exe (one holds a folder of that name), and a taskkill.exe that is no
// program: nothing starts, and the call returns having printed nothing and kept no handle.
TEST(KillBackendTree, NoTaskkillAnywhereIsNoFailure) {
  TempFolder root(L"no-taskkill");
  fs::create_directories(root.path / "empty");
  fs::create_directories(root.path / "named" / "taskkill.exe");
  fs::create_directories(root.path / "broken");
  std::ofstream(root.path / "broken" / "taskkill.exe") << "not a program";
  const std::wstring empty = (root.path / "empty").wstring();
  const std::wstring named = (root.path / "named").wstring();
  const std::wstring broken = (root.path / "broken").wstring();
  ASSERT_EQ(first_file_in({L"", empty, named}, L"taskkill.exe"), L"");
  ASSERT_EQ(first_file_in({empty, broken}, L"taskkill.exe"), broken + L"\\taskkill.exe");

  for (const std::vector<std::wstring>& folders :
       {std::vector<std::wstring>{}, std::vector<std::wstring>{L"", empty, named},
        std::vector<std::wstring>{empty, broken}}) {
    SCOPED_TRACE(folders.size());
    const fs::path output = root.path / "output.txt";
    {
      OutputToFile redirected(output);
      const std::set<HANDLE> before = next_handles();
      quillorant::windows::start_taskkill_from(folders);
      EXPECT_EQ(next_handles(), before);
    }
    EXPECT_EQ(read_file(output), "");
  }
}

TEST(DebugLine, AFileOrPipeReceivesTheTextAsUtf8) {
  TempFolder root(L"stdout");
  const fs::path output = root.path / "out.txt";
  const std::string line = "[ql-debug] Grüße 日本 ✓ \xF0\x9F\x98\x80\n";
  {
    OutputToFile redirected(output);
    quillorant::write_stdout(line);
  }
  EXPECT_EQ(read_file(output), line);
}

TEST(DebugLine, AConsoleShowsTheCharactersWhateverItsCodePage) {
  // A console of our own: AttachConsole and AllocConsole need none before them.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  SetConsoleOutputCP(437);  // a code page without these letters
  const COORD home{0, 0};
  wchar_t shown[16] = {};
  DWORD read = 0;
  // Some consoles (Wine's without a display) keep no screen to read back from.
  DWORD probe_written = 0;
  WriteConsoleW(console, L"probe", 5, &probe_written, nullptr);
  ReadConsoleOutputCharacterW(console, shown, 5, home, &read);
  if (std::wstring(shown, read) != L"probe") {
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(console);
    FreeConsole();
    GTEST_SKIP() << "this console's screen cannot be read back";
  }
  SetConsoleCursorPosition(console, home);
  quillorant::write_stdout("Grüße Ωmega");
  ReadConsoleOutputCharacterW(console, shown, 11, home, &read);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(console);
  FreeConsole();
  EXPECT_EQ(std::wstring(shown, read), L"Grüße Ωmega");
}

// The arguments as the program sees them: this test program started again with a command line
// of our making, writing what `program_arguments` gives into a file.
std::vector<std::string> arguments_of(const std::wstring& tail) {
  TempFolder root(L"args");
  const fs::path record = root.path / "args.txt";
  EnvVar where(L"QL_PRINT_ARGUMENTS_TO", record.wstring());
  std::wstring command_line = L"\"" + self_path() + L"\" " + tail;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    ADD_FAILURE() << "cannot start the program again";
    return {};
  }
  WaitForSingleObject(started.hProcess, 30000);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  std::vector<std::string> args;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  if (!args.empty()) args.erase(args.begin());  // the program's own path
  return args;
}

TEST(ProgramArguments, QuotesAreRemovedAndAQuotedMWithABlankIsNotM) {
  EXPECT_EQ(arguments_of(L"\"-m\""), (std::vector<std::string>{"-m"}));
  EXPECT_EQ(arguments_of(L"x \"-m\" y"), (std::vector<std::string>{"x", "-m", "y"}));
  // Held together by the quotes, a blank included: such an argument is not "-m".
  EXPECT_EQ(arguments_of(L"\"-m x\" \"-m \""), (std::vector<std::string>{"-m x", "-m "}));
  EXPECT_EQ(arguments_of(L"\"Ünï 日本\" a\\\\\\\"b"), (std::vector<std::string>{"Ünï 日本", "a\\\"b"}));
}

}  // namespace

int main(int argc, char** argv) {
  // Started again by ProgramArguments: write the arguments as the program reads them, and stop.
  wchar_t record[MAX_PATH];
  if (GetEnvironmentVariableW(L"QL_PRINT_ARGUMENTS_TO", record, MAX_PATH) > 0) {
    std::ofstream out{fs::path(record), std::ios::binary};
    for (const std::string& arg : quillorant::program_arguments(argc, argv)) out << arg << "\n";
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
