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
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Q"
  // The letter of `text` that chooses the entry from the keyboard (Alt with it on the menu bar,
  // the letter alone in an open menu); the platform underlines it. The text stays as written.
  std::optional<char> access_key;
  std::vector<std::shared_ptr<MenuNode>> children;
};

using MenuPtr = std::shared_ptr<MenuNode>;

}  // namespace webshell
