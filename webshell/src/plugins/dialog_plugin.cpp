// The dialog plug-in ("dialog"): file and folder pickers and message boxes. Dialogs do not hold
// up the event loop: the command is kept and answered when the user has chosen.
#include <memory>

#include "core/injected_scripts.h"
#include "core/json_text.h"
#include "webshell/app.h"
#include "webshell/backend.h"
#include "webshell/fs_scope.h"

namespace webshell {
namespace {

Result<std::vector<DialogFilter>> read_filters(const Command& command, const Json& options) {
  std::vector<DialogFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  auto bad = [&](const Json& v) {
    return Error{detail::arg_error(command, "options",
                                   detail::type_mismatch(v, "a list of {name, extensions}") +
                                       " (in `filters`)")};
  };
  if (!it->is_array()) return bad(*it);
  for (const Json& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) return bad(f);
    DialogFilter filter{f["name"].get<std::string>(), {}};
    if (f.contains("extensions")) {
      if (!f["extensions"].is_array()) return bad(f["extensions"]);
      for (const Json& e : f["extensions"]) {
        if (!e.is_string()) return bad(e);
        filter.extensions.push_back(e.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Result<FileDialogOptions> read_file_options(const Command& command, bool save) {
  auto options = detail::arg_object(command, "options");
  if (!options) return options.error();
  const Json& o = options.value();
  FileDialogOptions out;
  out.parent_window = command.caller().window_label;
  if (!save) {
    auto directory = detail::field_bool(command, o, "options", "directory", false);
    if (!directory) return directory.error();
    auto multiple = detail::field_bool(command, o, "options", "multiple", false);
    if (!multiple) return multiple.error();
    out.directory = directory.value();
    out.multiple = multiple.value();
  }
  auto title = detail::field_string(command, o, "options", "title");
  if (!title) return title.error();
  auto start = detail::field_string(command, o, "options", "defaultPath");
  if (!start) return start.error();
  auto filters = read_filters(command, o);
  if (!filters) return filters.error();
  out.title = title.value().value_or("");
  out.default_path = start.value().value_or("");
  out.filters = std::move(filters.value());
  return out;
}

Result<MessageOptions> read_message_options(const Command& command, MessageKind kind) {
  auto text = read_command_arg(command, "message");
  if (!text) return text.error();
  MessageOptions out;
  out.kind = kind;
  out.text = text.value();
  out.parent_window = command.caller().window_label;
  for (auto [key, field] : {std::pair{"title", &out.title}, std::pair{"okLabel", &out.ok_label},
                            std::pair{"cancelLabel", &out.cancel_label}}) {
    auto value = detail::arg_optional_string(command, key);
    if (!value) return value.error();
    *field = value.value().value_or("");
  }
  auto level = detail::arg_optional_string(command, "kind");
  if (!level) return level.error();
  return out;
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  std::vector<std::string> page_scripts() const override {
    std::string script(injected_script("dialog_overrides"));
    if (script.empty()) return {};
    return {script};
  }

  void handle(Command& command, std::string_view name, const CommandScopes&) override {
    App& app = command.app();
    if (name == "open" || name == "save") {
      const bool save = name == "save";
      auto options = read_file_options(command, save);
      if (!options) return reply_command(command, Outcome::failure(options.error().message));
      auto held = std::make_shared<Command>(std::move(command));
      const bool directory = options.value().directory;
      const bool multiple = options.value().multiple;
      App* target = &app;
      backend(app).file_dialog(
          options.value(), save,
          [held, target, save, directory, multiple](std::optional<std::vector<std::string>> picked) {
            if (!picked || picked->empty()) return reply_command(*held, Outcome::success(nullptr));
            // What the user picked becomes reachable: a folder with its direct contents only.
            auto scope = get_file_system_scope(*target);
            for (const auto& path : *picked) {
              Status added = directory ? scope->allow_directory(path) : scope->allow_file(path);
              (void)added;
            }
            if (!save && multiple) return reply_command(*held, Outcome::success(Json(*picked)));
            reply_command(*held, Outcome::success(picked->front()));
          });
      return;
    }
    const MessageKind kind = name == "message" ? MessageKind::message
                             : name == "ask"   ? MessageKind::ask
                                               : MessageKind::confirm;
    if (name == "message" || name == "ask" || name == "confirm") {
      auto options = read_message_options(command, kind);
      if (!options) return reply_command(command, Outcome::failure(options.error().message));
      auto held = std::make_shared<Command>(std::move(command));
      backend(app).message_dialog(options.value(), [held, kind](bool ok) {
        reply_command(*held, Outcome::success(kind == MessageKind::message ? Json(nullptr) : Json(ok)));
      });
      return;
    }
    reply_command(command, detail::not_supported("dialog", name));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace webshell
