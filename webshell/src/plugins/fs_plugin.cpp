// The file-system plug-in ("fs"): file access for pages, only inside the shared scope.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/json_text.h"
#include "webshell/app.h"
#include "webshell/fs_scope.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

// Failures reach the page as bare texts. A missing path says "not found", so pages can tell
// absence from other failures; a path that is there already says "exists".
std::string os_failure(std::string_view action, const std::string& path, std::error_code ec) {
  const std::string os = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  if (ec == std::errc::no_such_file_or_directory) return "path not found: " + path + ": " + os;
  return "failed to " + std::string(action) + " " + path + ": " + os;
}

std::error_code last_os_error() {
  return std::error_code(errno ? errno : EIO, std::generic_category());
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Json time_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

struct Target {
  std::string given;  // the page's text, for messages
  fs::path path;      // what the disk is asked for
};

Result<Json> read_whole(const Target& t, bool as_base64) {
  std::error_code ec;
  if (fs::is_directory(t.path, ec)) {
    return Error{os_failure("read", t.given, std::make_error_code(std::errc::is_a_directory))};
  }
  std::ifstream in(t.path, std::ios::binary);
  if (!in) return Error{os_failure("open", t.given, last_os_error())};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{os_failure("read", t.given, last_os_error())};
  if (as_base64) return Json(base64(bytes));
  return Json(std::move(bytes));
}

// Writes the whole content in one go; every step is checked so that a failure is never taken for
// success.
// The bytes go to a new file beside the target, which then takes the target's place: a write that
// fails or is cut short (the program ends midway) leaves the earlier file whole, never a part.
Result<Json> write_whole(const Target& t, const char* data, std::size_t size) {
  std::error_code ec;
  if (fs::is_directory(t.path, ec)) {
    return Error{os_failure("write", t.given, std::make_error_code(std::errc::is_a_directory))};
  }
  static std::atomic<unsigned> counter{0};
  fs::path part = t.path;
  part.replace_filename("." + t.path.filename().string() + "." + std::to_string(::getpid()) + "." +
                        std::to_string(counter++) + ".part");
  auto fail = [&](const char* what, std::error_code error) -> Result<Json> {
    std::error_code ignored;
    fs::remove(part, ignored);
    return Error{os_failure(what, t.given, error)};
  };
  errno = 0;
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return fail("open", last_os_error());
  out.write(data, static_cast<std::streamsize>(size));
  out.flush();
  if (!out) return fail("write", last_os_error());
  out.close();
  if (out.fail()) return fail("write", last_os_error());
  fs::rename(part, t.path, ec);
  if (ec) return fail("write", ec);
  return Json(nullptr);
}

Json file_info(const fs::file_status& status, const fs::path& path, bool symlink) {
  std::error_code ec;
  std::uintmax_t size = 0;
  if (fs::is_regular_file(status)) {
    size = fs::file_size(path, ec);
    if (ec) size = 0;
  }
  Json mtime = nullptr;
  auto written = fs::last_write_time(path, ec);
  if (!ec) mtime = time_ms(written);
  const bool readonly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
  return {{"isFile", fs::is_regular_file(status)},
          {"isDirectory", fs::is_directory(status)},
          {"isSymlink", symlink},
          {"size", size},
          {"mtime", mtime},
          {"atime", nullptr},
          {"birthtime", nullptr},
          {"readonly", readonly}};
}

// The optional `options.recursive` flag of mkdir and remove.
Result<bool> recursive_option(const Command& command) {
  auto options = detail::arg_object(command, "options");
  if (!options) return options.error();
  return detail::field_bool(command, options.value(), "options", "recursive", false);
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  Status setup(App& app) override {
    scope_ = get_file_system_scope(app);
    return {};
  }

  void handle(Command& command, std::string_view name, const CommandScopes&) override {
    Result<Json> result = Error{""};
    try {
      result = serve(command, name);
    } catch (const std::exception& e) {
      result = Error{std::string(e.what())};
    }
    if (result) {
      reply_command(command, Outcome::success(std::move(result.value())));
    } else {
      reply_command(command, Outcome::failure(result.error().message));
    }
  }

 private:
  Result<Target> scoped(const Command& command, std::string_view key) const {
    auto text = read_command_arg(command, key);
    if (!text) return text.error();
    return scoped_text(text.value());
  }

  Result<Target> scoped_text(const std::string& text) const {
    auto path = scope_ ? scope_->access_path(text) : std::nullopt;
    if (!path) return Error{"forbidden path: " + text};
    return Target{text, *path};
  }

  Result<Json> serve(Command& command, std::string_view name) {
    if (name == "write_file") return write_file(command);
    if (name == "stat" || name == "lstat") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      std::error_code ec;
      const auto link = fs::symlink_status(t.value().path, ec);
      if (ec) return Error{os_failure("get information of", t.value().given, ec)};
      const bool is_link = fs::is_symlink(link);
      if (name == "lstat") return file_info(link, t.value().path, is_link);
      const auto status = fs::status(t.value().path, ec);
      if (ec) return Error{os_failure("get information of", t.value().given, ec)};
      return file_info(status, t.value().path, false);
    }
    if (name == "exists") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      std::error_code ec;
      const auto status = fs::symlink_status(t.value().path, ec);
      return Json(!ec && fs::exists(status));
    }
    if (name == "read_dir") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      std::error_code ec;
      Json entries = Json::array();
      std::vector<Json> found;
      for (fs::directory_iterator it(t.value().path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        found.push_back({{"name", it->path().filename().string()},
                         {"isFile", it->is_regular_file(e)},
                         {"isDirectory", it->is_directory(e)},
                         {"isSymlink", it->is_symlink(e)}});
      }
      if (ec) return Error{os_failure("read directory", t.value().given, ec)};
      std::sort(found.begin(), found.end(),
                [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
      for (auto& entry : found) entries.push_back(std::move(entry));
      return entries;
    }
    if (name == "mkdir") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      auto recursive = recursive_option(command);
      if (!recursive) return recursive.error();
      std::error_code ec;
      if (recursive.value()) {
        fs::create_directories(t.value().path, ec);
        if (ec) return Error{os_failure("create directory", t.value().given, ec)};
        return Json(nullptr);
      }
      if (fs::exists(fs::symlink_status(t.value().path, ec))) {
        return Error{os_failure("create directory", t.value().given,
                                std::make_error_code(std::errc::file_exists))};
      }
      fs::create_directory(t.value().path, ec);
      if (ec) return Error{os_failure("create directory", t.value().given, ec)};
      return Json(nullptr);
    }
    if (name == "read_file" || name == "read_text_file") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      return read_whole(t.value(), name == "read_file");
    }
    if (name == "write_text_file") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      auto data = read_command_arg(command, "data");
      if (!data) return data.error();
      return write_whole(t.value(), data.value().data(), data.value().size());
    }
    if (name == "remove") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      auto recursive = recursive_option(command);
      if (!recursive) return recursive.error();
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(t.value().path, ec))) {
        return Error{os_failure("remove", t.value().given,
                                std::make_error_code(std::errc::no_such_file_or_directory))};
      }
      if (recursive.value()) {
        fs::remove_all(t.value().path, ec);
      } else {
        fs::remove(t.value().path, ec);
      }
      if (ec) return Error{os_failure("remove", t.value().given, ec)};
      return Json(nullptr);
    }
    if (name == "rename" || name == "copy_file") {
      const bool rename = name == "rename";
      auto from = scoped(command, rename ? "oldPath" : "fromPath");
      if (!from) return from.error();
      auto to = scoped(command, rename ? "newPath" : "toPath");
      if (!to) return to.error();
      std::error_code ec;
      if (rename) {
        fs::rename(from.value().path, to.value().path, ec);
        if (ec) return Error{os_failure("rename", from.value().given, ec)};
      } else {
        fs::copy_file(from.value().path, to.value().path, fs::copy_options::overwrite_existing, ec);
        if (ec) return Error{os_failure("copy", from.value().given, ec)};
      }
      return Json(nullptr);
    }
    if (name == "truncate") {
      auto t = scoped(command, "path");
      if (!t) return t.error();
      auto len = detail::arg_optional_u64(command, "len");
      if (!len) return len.error();
      std::error_code ec;
      if (!fs::is_regular_file(t.value().path, ec)) {
        return Error{os_failure("truncate", t.value().given,
                                ec ? ec : std::make_error_code(std::errc::invalid_argument))};
      }
      fs::resize_file(t.value().path, len.value().value_or(0), ec);
      if (ec) return Error{os_failure("truncate", t.value().given, ec)};
      return Json(nullptr);
    }
    return Error{detail::not_supported("fs", name).value.get<std::string>()};
  }

  // The bytes travel as the payload, the target path beside them.
  Result<Json> write_file(Command& command) {
    const Bytes* bytes = std::get_if<Bytes>(&command.payload());
    if (!bytes) {
      return Error{"plugin:fs|write_file expects the file's bytes as a byte payload"};
    }
    auto path = detail::bytes_arg_string(command, "path");
    if (!path) return path.error();
    auto t = scoped_text(path.value());
    if (!t) return t.error();
    return write_whole(t.value(), reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  std::shared_ptr<FsScope> scope_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace webshell
