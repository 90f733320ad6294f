// The application menu: File, Manage, Tools, Help.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell.h"

namespace quillorant {
namespace {

struct ItemSpec {
  std::string_view id;
  std::string_view text;
  std::optional<std::string_view> accelerator;
};

struct SubmenuSpec {
  std::string_view text;
  std::span<const ItemSpec> items;
};

constexpr std::array<ItemSpec, 1> file_items{{{"file_quit", "Quit", "CmdOrCtrl+Q"}}};
constexpr std::array<ItemSpec, 3> manage_items{{
    {"account", "Account", std::nullopt},
    {"watches", "Watches", std::nullopt},
    {"settings", "Settings", std::nullopt},
}};
constexpr std::array<ItemSpec, 2> tools_items{{
    {"queue", "Queue", std::nullopt},
    {"restore", "Restore", std::nullopt},
}};
constexpr std::array<ItemSpec, 2> help_items{{
    {"about", "About", std::nullopt},
    {"feedback", "Feedback", std::nullopt},
}};
constexpr std::array<SubmenuSpec, 4> menu_table{{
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

  std::vector<webshell::MenuPtr> submenus;
  for (const SubmenuSpec& spec : menu_table) {
    auto submenu = webshell::new_submenu(app, spec.text, true);
    if (!submenu) return submenu.error();
    for (const ItemSpec& item_spec : spec.items) {
      auto item = webshell::new_menu_item(app, item_spec.id, item_spec.text, true,
                                          item_spec.accelerator);
      if (!item) return item.error();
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
