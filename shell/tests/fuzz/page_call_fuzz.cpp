// Any message a script in a page can post, through the program's own application on the
// in-memory platform: its three plug-ins, its command handlers, the access table of its capability
// files. No exception leaves, a call whose id can be read is answered exactly once, and no other
// call more than once.
//
// Nothing may write outside a scratch folder: the file-system scope holds that folder alone, the
// sidecar folder is an empty one inside it, the home folders point into it, and the one grant that
// runs a system program (ending the companion program by name) is left out of the capabilities.
// Every input gets an application of its own, so a folder one call opens never reaches the next.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell.h"
#include "startup.h"
#include "webshell/capabilities.h"
#include "webshell/fs_scope.h"
#include "webshell/testing.h"

namespace fs = std::filesystem;
using webshell::Json;

namespace quillorant {
// Stands in for the per-OS routine: a fuzzed call must never end real processes.
void kill_backend_tree() {}
}  // namespace quillorant

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A folder of this process's own, so that campaigns and replays may run side by side.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "ql-page-call-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return fs::path(name);
  }();
  return folder;
}

// Inputs name the scratch folder as "@scratch@", so that seeds can reach paths in the scope.
std::string with_scratch(std::string_view text) {
  static constexpr std::string_view mark = "@scratch@";
  const std::string folder = scratch().string();
  std::string out;
  for (std::size_t at = 0;;) {
    const auto found = text.find(mark, at);
    out.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out += folder;
    at = found + mark.size();
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's capability files, without the execute grants of programs that are not sidecars.
std::vector<std::string> capability_files() {
  std::vector<std::string> files;
  for (const char* name : {"main.json", "restore.json"}) {
    Json capability = Json::parse(read_file(fs::path(QL_CAPABILITIES_DIR) / name));
    for (Json& permission : capability["permissions"]) {
      if (!permission.is_object() || !permission.contains("allow")) continue;
      Json kept = Json::array();
      for (const Json& entry : permission["allow"]) {
        if (entry.value("sidecar", false)) kept.push_back(entry);
      }
      permission["allow"] = kept;
    }
    files.push_back(capability.dump());
  }
  return files;
}

// Resolved once; every input's application gets a copy of the table, which is all that the
// access check reads (the published definitions it was resolved against are many and unread).
const webshell::AccessTable& access() {
  static const webshell::AccessTable table = [] {
    const std::vector<std::string> files = capability_files();
    auto resolved = webshell::resolve_capabilities({files.begin(), files.end()});
    if (!resolved) throw std::runtime_error(resolved.error().message);
    return resolved.value().table();
  }();
  return table;
}

webshell::Manifest fuzz_manifest() {
  webshell::Manifest manifest;
  manifest.settings.identity = {"Quillorant", "1.0.0", "com.quillorant.quillorant"};
  webshell::WindowConfig main;
  main.title = "Quillorant";
  main.visible = false;
  manifest.settings.windows = {main};
  manifest.settings.bundle.external_bin = {"bin/quillorant-backend"};
  manifest.package.name = "Quillorant";
  manifest.package.version = webshell::SemVer{1, 0, 0, "", ""};
  manifest.access = webshell::AccessAuthority(access(), {});
  return manifest;
}

// Replies to call `id` (any id when none) across every page.
std::size_t replies(webshell::testing::MemoryBackend& backend, const std::optional<Json>& id) {
  std::size_t count = 0;
  for (const std::string& label : backend.message_labels()) {
    for (const Json& message : backend.page_messages(label)) {
      if (!message.is_object() || message.value("kind", "") != "reply") continue;
      if (!id || message.value("id", Json()) == *id) ++count;
    }
  }
  return count;
}

// The id as the page meant it, read here without the window shell's reader.
std::optional<Json> plain_id(std::string_view text) {
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto id = document.find("id");
  if (id == document.end() || !id->is_number()) return std::nullopt;
  return *id;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::create_directories(scratch() / "home");  // made first, so it outlives the clean-up below
  std::atexit([] { fs::remove_all(scratch()); });
  fs::create_directories(scratch() / "bin");
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                               "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
    ::setenv(variable, (scratch() / "home").c_str(), 1);
  }
  (void)access();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = with_scratch(std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path files = scratch() / "files";
  fs::remove_all(files);
  fs::create_directories(files);

  auto built = webshell::testing::TestApp::build(quillorant::assemble_builder(),
                                                 fuzz_manifest());
  if (!built) std::abort();
  webshell::testing::TestApp& t = built.value();
  if (t.ready(quillorant::on_run_event)) std::abort();
  webshell::set_sidecar_directory(t.app(), scratch() / "bin");
  if (!webshell::allow_directory_recursive(*webshell::get_file_system_scope(t.app()), files)) std::abort();
  // Dialogs are answered at once: a picked file inside the scratch folder, or "no".
  t.backend().answer_file_dialog(std::vector<std::string>{(files / "picked").string()});
  t.backend().answer_message_dialog(false);

  try {
    webshell::page_message(t.app(), webshell::testing::page_caller("main"), text);
    t.run_posted();
  } catch (...) {
    __builtin_trap();
  }
  check(replies(t.backend(), std::nullopt) <= 1);
  if (const auto id = plain_id(text)) check(replies(t.backend(), id) == 1);
  return 0;
}
