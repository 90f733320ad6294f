// The application menu: File, Manage, Tools, Help.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell.h"

namespace quillorant {
namespace {

// One command of a submenu, and the letter that chooses it from the keyboard.
struct MenuItemEntry {
  std::string_view id;
  std::string_view text;
  char access_key;
  std::optional<std::string_view> accelerator;
};

struct SubmenuEntry {
  std::string_view text;
  char access_key;
  std::span<const MenuItemEntry> items;
};

constexpr std::array<MenuItemEntry, 1> file_items{{{"file_quit", "Quit", 'Q', "CmdOrCtrl+Q"}}};
constexpr std::array<MenuItemEntry, 3> manage_items{{
    {"account", "Account", 'A', std::nullopt},
    {"watches", "Watches", 'W', std::nullopt},
    {"settings", "Settings", 'S', std::nullopt},
}};
constexpr std::array<MenuItemEntry, 2> tools_items{{
    {"queue", "Queue", 'Q', std::nullopt},
    {"restore", "Restore", 'R', std::nullopt},
}};
constexpr std::array<MenuItemEntry, 2> help_items{{
    {"about", "About", 'A', std::nullopt},
    {"feedback", "Feedback", 'F', std::nullopt},
}};
constexpr std::array<SubmenuEntry, 4> menu_table{{
    {"File", 'F', file_items},
    {"Manage", 'M', manage_items},
    {"Tools", 'T', tools_items},
    {"Help", 'H', help_items},
}};

}  // namespace

webshell::Status install_menu(webshell::App& app) {
  // Every hold below is a shared handle: returning early drops the unfinished menu whole, and the
  // menu installed before stays in place.
  auto menu = webshell::new_menu(app);
  if (!menu) return menu.error();

  std::vector<webshell::MenuPtr> submenus;
  for (const SubmenuEntry& submenu_entry : menu_table) {
    auto submenu = webshell::new_submenu(app, submenu_entry.text, true);
    if (!submenu) return submenu.error();
    submenu.value()->access_key = submenu_entry.access_key;
    for (const MenuItemEntry& item_entry : submenu_entry.items) {
      auto item = webshell::new_menu_item(app, item_entry.id, item_entry.text, true,
                                          item_entry.accelerator);
      if (!item) return item.error();
      item.value()->access_key = item_entry.access_key;
      if (auto appended = webshell::append_menu_item(submenu.value(), item.value()); !appended) {
        return appended;
      }
    }
    // Only a complete submenu joins the menu.
    if (auto appended = webshell::append_menu_item(menu.value(), submenu.value()); !appended) {
      return appended;
    }
    submenus.push_back(std::move(submenu.value()));
  }

  auto replaced = webshell::set_application_menu(app, std::move(menu.value()));
  if (!replaced) return replaced.error();
  return {};
}

}  // namespace quillorant
