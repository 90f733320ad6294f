// Menus are plain trees of nodes shared by handle; the platform draws them when installed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

struct MenuNode {
  enum class Kind { menu, submenu, item };
  Kind kind = Kind::item;
  std::string id;  // items: the identifier a choice carries; menus get one of the shell's own
  std::string text;  // shown exactly as written; no letter of it is an access key
  bool enabled = true;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Q"
  std::vector<std::shared_ptr<MenuNode>> children;
};

using MenuPtr = std::shared_ptr<MenuNode>;

}  // namespace webshell
