#include "plugins/shell_scope.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

namespace webshell::detail {

namespace {

std::string without_extension(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ||
      dot == (slash == std::string_view::npos ? 0 : slash + 1)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

bool entry_named(const nlohmann::json& entry, std::string_view program) {
  if (!entry.is_object()) return false;
  auto name = entry.find("name");
  return name != entry.end() && name->is_string() && name->get<std::string>() == program;
}

bool entry_sidecar(const nlohmann::json& entry) {
  auto it = entry.find("sidecar");
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

bool args_accepted(const nlohmann::json& entry, const std::vector<std::string>& args) {
  auto it = entry.find("args");
  if (it == entry.end() || it->is_null()) return args.empty();
  if (it->is_boolean()) return it->get<bool>() || args.empty();
  if (!it->is_array() || it->size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& rule = (*it)[i];
    if (rule.is_string()) {
      if (rule.get<std::string>() != args[i]) return false;
    } else if (rule.is_object() && rule.contains("validator") && rule["validator"].is_string()) {
      try {
        if (!std::regex_match(args[i], std::regex(rule["validator"].get<std::string>()))) return false;
      } catch (const std::regex_error&) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

template <class F>
void each_entry(const CommandScopes& scopes, bool deny, F visit) {
  for (const ScopeLists& lists : scopes.command)
    for (const auto& entry : deny ? lists.deny : lists.allow) visit(entry);
  if (scopes.global)
    for (const auto& entry : deny ? scopes.global->deny : scopes.global->allow) visit(entry);
}

bool starts_without_case(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char p, char n) {
           return p == std::toupper(static_cast<unsigned char>(n));
         });
}

}  // namespace

Status check_child_settings(const std::optional<std::string>& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return Error{"the environment variable name `" + name + "` is not a variable name"};
    }
    if (starts_without_case(name, "LD_") || starts_without_case(name, "DYLD_")) {
      return Error{"the environment variable " + name +
                   " is refused: variables beginning with LD_ or DYLD_ change what code a program "
                   "loads"};
    }
  }
  if (cwd) {
    std::error_code ec;
    const std::filesystem::path folder(*cwd);
    if (cwd->find('\0') != std::string::npos || !folder.is_absolute() ||
        !std::filesystem::is_directory(folder, ec)) {
      return Error{"the working folder `" + *cwd + "` is refused: it must be an existing absolute folder"};
    }
  }
  return {};
}

Result<std::string> external_binary(const std::vector<std::string>& external_bin,
                                    std::string_view program) {
  const std::string bare = without_extension(program);
  for (const auto& entry : external_bin) {
    if (entry == program || entry == bare) return entry;
  }
  return Error{"sidecar " + std::string(program) +
               " is not one of the application's external binaries"};
}

Result<std::string> scoped_program(const CommandScopes& scopes, std::string_view program,
                                   bool sidecar, const std::vector<std::string>& args) {
  bool denied = false;
  each_entry(scopes, true, [&](const nlohmann::json& e) { denied = denied || entry_named(e, program); });
  if (denied) return Error{"program " + std::string(program) + " is denied by the shell scope"};
  bool named = false;
  bool kind_matched = false;
  std::optional<std::string> chosen;
  each_entry(scopes, false, [&](const nlohmann::json& e) {
    if (chosen || !entry_named(e, program)) return;
    named = true;
    if (entry_sidecar(e) != sidecar) return;
    kind_matched = true;
    if (!args_accepted(e, args)) return;
    if (sidecar) {
      chosen = std::string(program);
    } else if (auto cmd = e.find("cmd"); cmd != e.end() && cmd->is_string()) {
      chosen = cmd->get<std::string>();
    }
  });
  if (chosen) return *chosen;
  const std::string name(program);
  if (!named) return Error{"program not found in the shell scope: " + name};
  if (!kind_matched) {
    return Error{"program " + name + (sidecar ? " is not a sidecar in the shell scope"
                                               : " is a sidecar in the shell scope; start it as one")};
  }
  return Error{"the arguments given to " + name + " are not allowed by the shell scope"};
}

}  // namespace webshell::detail
