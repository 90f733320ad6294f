// The application menu: File, Manage, Tools, Help.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "shell.h"

namespace quillorant {
namespace {

// One command of a submenu. Texts stand as written: no entry has an access key.
struct MenuItemEntry {
  std::string_view id;
  std::string_view text;
  std::optional<std::string_view> accelerator;
};

struct SubmenuEntry {
  std::string_view text;
  std::span<const MenuItemEntry> items;
};

constexpr std::array<MenuItemEntry, 1> file_items{{{"file_quit", "Quit", "CmdOrCtrl+Q"}}};
constexpr std::array<MenuItemEntry, 3> manage_items{{
    {"account", "Account", std::nullopt},
    {"watches", "Watches", std::nullopt},
    {"settings", "Settings", std::nullopt},
}};
constexpr std::array<MenuItemEntry, 2> tools_items{{
    {"queue", "Queue", std::nullopt},
    {"restore", "Restore", std::nullopt},
}};
constexpr std::array<MenuItemEntry, 2> help_items{{
    {"about", "About", std::nullopt},
    {"feedback", "Feedback", std::nullopt},
}};
constexpr std::array<SubmenuEntry, 4> menu_table{{
    {"File", file_items},
    {"Manage", manage_items},
    {"Tools", tools_items},
    {"Help", help_items},
}};

}  // namespace

webshell::Status install_menu(webshell::App& app) {
  // Every hold below is a shared handle: returning early drops the unfinished menu whole, and the
  // menu installed before stays in place.
  auto menu = webshell::new_menu(app);
  if (!menu) return menu.error();

  for (const SubmenuEntry& submenu_entry : menu_table) {
    auto submenu = webshell::new_submenu(app, submenu_entry.text, true);
    if (!submenu) return submenu.error();
    for (const MenuItemEntry& item_entry : submenu_entry.items) {
      auto item = webshell::new_menu_item(app, item_entry.id, item_entry.text, true,
                                          item_entry.accelerator);
      if (!item) return item.error();
      if (auto appended = webshell::append_menu_item(submenu.value(), item.value()); !appended) {
        return appended;
      }
    }
    // Only a complete submenu joins the menu.
    if (auto appended = webshell::append_menu_item(menu.value(), submenu.value()); !appended) {
      return appended;
    }
  }

  auto replaced = webshell::set_application_menu(app, std::move(menu.value()));
  if (!replaced) return replaced.error();
  return {};
}

}  // namespace quillorant
