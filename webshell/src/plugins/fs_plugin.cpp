// The file-system plug-in ("fs"): file access for pages, only inside the shared scope. The
// scope tells where an allowed path lies below an allowed folder; the operations walk there
// without following links (fs_ops.h), so what the page names is what is touched.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/path_text.h"
#include "plugins/fs_names.h"
#include "plugins/fs_ops.h"
#include "plugins/fs_scoped_write.h"
#include "plugins/fs_texts.h"
#include "webshell/app.h"
#include "webshell/fs_scope.h"

namespace webshell {
namespace {

using detail::fs_failure;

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

struct Target {
  std::string given;  // the page's text, for messages
  ScopedPath place;   // where the disk is reached
};

// The failure of an operation on one path, as the page reads it.
Error failed(std::string_view action, const Target& t, const detail::OsFailure& failure) {
  return Error{fs_failure(failure.step.empty() ? action : failure.step, t.given, failure.code)};
}

Json file_info_json(const detail::FileInfo& info) {
  return {{"isFile", info.is_file},
          {"isDirectory", info.is_directory},
          {"isSymlink", info.is_symlink},
          {"size", info.size},
          {"mtime", info.mtime_ms ? Json(*info.mtime_ms) : Json(nullptr)},
          {"atime", nullptr},
          {"birthtime", nullptr},
          {"readonly", info.readonly}};
}

// Writes the whole content in one go; every step is checked so that a failure is never taken for
// success. The new content takes the target's place whole: a write that fails or is cut short
// (the program ends midway) leaves the earlier file whole, never a part.
Result<Json> write_whole(const FsScope& scope, const std::string& path, const void* data,
                         std::size_t size, detail::Placement placement, detail::StagingRecord* record) {
  auto write = detail::open_scoped_write(scope, path, record);
  if (!write) return write.error();
  if (auto appended = write.value().append(data, size); !appended) return appended.error();
  if (auto committed = write.value().commit(placement); !committed) return committed.error();
  return Json(nullptr);
}

// The same with bytes that were staged on the disk while they arrived: the staged file becomes the
// new file, so nothing is copied. A write that fails leaves them staged, for another write.
Result<Json> write_staged(const FsScope& scope, const std::string& path,
                          detail::StagedFile& staged, detail::Placement placement) {
  auto write = detail::open_scoped_write(scope, path, staged);
  if (!write) return write.error();
  if (auto committed = write.value().commit(placement); !committed) return committed.error();
  return Json(nullptr);
}

// write_file's optional `options.createNew`: the file is made only where nothing is at its path
// at that instant, and the write fails with "path already exists: " otherwise.
Result<detail::Placement> write_placement(const Command& command) {
  const Json& args = command.bytes_args();
  const auto found = args.is_object() ? args.find("options") : args.end();
  if (found == args.end() || found->is_null()) return detail::Placement::replace;
  if (!found->is_object()) {
    return Error{detail::arg_error(command, "options", detail::type_mismatch(*found, "a map"))};
  }
  auto create_new = detail::field_bool(command, *found, "options", "createNew", false);
  if (!create_new) return create_new.error();
  return create_new.value() ? detail::Placement::only_if_free : detail::Placement::replace;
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
    staging_record(app);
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
    if (auto refused = detail::refused_name(text)) return Error{*refused};
    auto place = scope_ ? scope_->reach(detail::path_of(text)) : std::nullopt;
    if (!place) return Error{detail::forbidden_path(text)};
    return Target{text, std::move(*place)};
  }

  using Handler = Result<Json> (FsPlugin::*)(Command&);
  struct FsCommand {
    std::string_view name;
    Handler handle;
  };

  Result<Json> serve(Command& command, std::string_view name) {
    static constexpr std::array<FsCommand, 13> kCommands{{
        {"write_file", &FsPlugin::write_file},
        {"stat", &FsPlugin::stat},
        {"lstat", &FsPlugin::lstat},
        {"exists", &FsPlugin::exists},
        {"read_dir", &FsPlugin::read_dir},
        {"mkdir", &FsPlugin::mkdir},
        {"read_file", &FsPlugin::read_file},
        {"read_text_file", &FsPlugin::read_text_file},
        {"write_text_file", &FsPlugin::write_text_file},
        {"remove", &FsPlugin::remove},
        {"rename", &FsPlugin::rename},
        {"copy_file", &FsPlugin::copy_file},
        {"truncate", &FsPlugin::truncate},
    }};
    for (const FsCommand& entry : kCommands) {
      if (entry.name == name) return (this->*entry.handle)(command);
    }
    return Error{detail::not_supported("fs", name).value.get<std::string>()};
  }

  Result<Json> stat(Command& command) { return info(command, false); }
  Result<Json> lstat(Command& command) { return info(command, true); }

  Result<Json> info(const Command& command, bool of_link) const {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto info = of_link ? detail::link_info(t.value().place) : detail::file_info(t.value().place);
    if (!info) return failed("get information of", t.value(), info.failure());
    return file_info_json(info.value());
  }

  Result<Json> exists(Command& command) {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto info = detail::link_info(t.value().place);
    if (!info && info.failure().code == detail::link_refused()) {
      return failed("get information of", t.value(), info.failure());
    }
    return Json(info.ok());
  }

  Result<Json> read_dir(Command& command) {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto listed = detail::list_folder(t.value().place);
    if (!listed) return failed("read directory", t.value(), listed.failure());
    auto& found = listed.value();
    std::sort(found.begin(), found.end(),
              [](const detail::DirEntry& a, const detail::DirEntry& b) { return a.name < b.name; });
    Json entries = Json::array();
    for (const auto& entry : found) {
      entries.push_back({{"name", entry.name},
                         {"isFile", entry.is_file},
                         {"isDirectory", entry.is_directory},
                         {"isSymlink", entry.is_symlink}});
    }
    return entries;
  }

  Result<Json> mkdir(Command& command) {
    return with_recursive(command, "create directory", &detail::make_folder);
  }
  Result<Json> remove(Command& command) {
    return with_recursive(command, "remove", &detail::remove_entry);
  }

  // mkdir and remove: one path, the optional `options.recursive`, one step on the disk.
  using RecursiveStep = detail::OsStatus (*)(const ScopedPath&, bool);
  Result<Json> with_recursive(const Command& command, std::string_view action,
                              RecursiveStep step) const {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto recursive = recursive_option(command);
    if (!recursive) return recursive.error();
    auto done = step(t.value().place, recursive.value());
    if (!done) return failed(action, t.value(), done.failure());
    return Json(nullptr);
  }

  Result<Json> read_file(Command& command) { return read(command, true); }
  Result<Json> read_text_file(Command& command) { return read(command, false); }

  // The bytes as base64 for read_file, as they are for read_text_file.
  Result<Json> read(const Command& command, bool as_base64) const {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto bytes = detail::read_whole_file(t.value().place);
    if (!bytes) return failed("read", t.value(), bytes.failure());
    if (as_base64) return Json(base64(bytes.value()));
    return Json(std::move(bytes.value()));
  }

  Result<Json> write_text_file(Command& command) {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto data = read_command_arg(command, "data");
    if (!data) return data.error();
    return write_whole(*scope_, t.value().given, data.value().data(), data.value().size(),
                       detail::Placement::replace, staging_record(command.app()).get());
  }

  Result<Json> rename(Command& command) { return move(command, false); }
  Result<Json> copy_file(Command& command) { return move(command, true); }

  // rename and copy_file: the same two paths, and the same way of naming a failure.
  Result<Json> move(const Command& command, bool copy) const {
    auto from = scoped(command, copy ? "fromPath" : "oldPath");
    if (!from) return from.error();
    auto to = scoped(command, copy ? "toPath" : "newPath");
    if (!to) return to.error();
    auto done = copy ? detail::copy_whole_file(from.value().place, to.value().place,
                                               staging_record(command.app()).get())
                     : detail::rename_entry(from.value().place, to.value().place);
    if (!done) {
      const auto& failure = done.failure();
      // A link is refused on the path it was met on; other failures name the source.
      const Target& t = failure.code == detail::link_refused() && failure.second_place
                            ? to.value()
                            : from.value();
      return failed(copy ? "copy" : "rename", t, {failure.code, {}});
    }
    return Json(nullptr);
  }

  Result<Json> truncate(Command& command) {
    auto t = scoped(command, "path");
    if (!t) return t.error();
    auto len = detail::arg_optional_u64(command, "len");
    if (!len) return len.error();
    auto cut = detail::truncate_file(t.value().place, len.value().value_or(0));
    if (!cut) return failed("truncate", t.value(), cut.failure());
    return Json(nullptr);
  }

  // The bytes travel as the payload, the target path beside them.
  Result<Json> write_file(Command& command) {
    const Bytes* bytes = bytes_in_memory(command.payload());
    const StagedBytes* staged = std::get_if<StagedBytes>(&command.payload());
    if (!bytes && !(staged && *staged)) {
      return Error{"plugin:fs|write_file expects the file's bytes as a byte payload"};
    }
    auto path = detail::bytes_arg_string(command, "path");
    if (!path) return path.error();
    auto placement = write_placement(command);
    if (!placement) return placement.error();
    if (!scope_) return Error{detail::forbidden_path(path.value())};
    if (staged) return write_staged(*scope_, path.value(), **staged, placement.value());
    return write_whole(*scope_, path.value(), bytes->data(), bytes->size(), placement.value(),
                       staging_record(command.app()).get());
  }

  std::shared_ptr<FsScope> scope_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace webshell
