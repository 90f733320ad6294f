// Menus as data, the application menu, the menu-listener list and the tray icon.
#include <map>
#include <mutex>
#include <utility>

#include "core/app_state.h"

namespace webshell {

Result<MenuPtr> Backend::new_menu_node(MenuNode::Kind kind, std::string_view id,
                                       std::string_view text, bool enabled,
                                       std::optional<std::string_view> accelerator) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->id = std::string(id);
  node->text = std::string(text);
  node->enabled = enabled;
  if (accelerator) node->accelerator = std::string(*accelerator);
  return node;
}

Status Backend::append_menu_node(const MenuPtr& container, const MenuPtr& child) {
  if (!container || !child) return Error{"cannot append a missing menu entry"};
  if (container->kind == MenuNode::Kind::item) return Error{"a menu item cannot hold entries"};
  if (child->kind == MenuNode::Kind::menu) return Error{"a menu cannot be put inside another"};
  if (container == child) return Error{"a menu entry cannot hold itself"};
  container->children.push_back(child);
  return {};
}

namespace {

// Menu nodes are plain data and do not name their application; appending still goes through the
// backend of the application that made the container, so that a backend may refuse.
struct NodeOwners {
  std::mutex lock;
  std::map<const MenuNode*, std::pair<std::weak_ptr<MenuNode>, App*>> owners;
};
NodeOwners& node_owners() {
  static NodeOwners registry;
  return registry;
}

Result<MenuPtr> remember(App& app, Result<MenuPtr> made) {
  if (!made || !made.value()) return made;
  NodeOwners& reg = node_owners();
  std::lock_guard hold(reg.lock);
  std::erase_if(reg.owners, [](const auto& entry) { return entry.second.first.expired(); });
  reg.owners[made.value().get()] = {made.value(), &app};
  return made;
}

App* owner_of(const MenuPtr& node) {
  if (!node) return nullptr;
  NodeOwners& reg = node_owners();
  std::lock_guard hold(reg.lock);
  auto it = reg.owners.find(node.get());
  if (it == reg.owners.end() || it->second.first.lock() != node) return nullptr;
  return it->second.second;
}

std::string own_id(App& app, std::string_view what) {
  return "__webshell_" + std::string(what) + "_" + std::to_string(app.next_node_id++);
}

// A tray image must have pixels and exactly four bytes for each of them.
bool usable_tray_image(const Image& image) {
  if (image.width == 0 || image.height == 0) return false;
  const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
  return image.rgba.size() == pixels * 4;
}

}  // namespace

App::~App() {
  NodeOwners& reg = node_owners();
  std::lock_guard hold(reg.lock);
  std::erase_if(reg.owners, [this](const auto& entry) { return entry.second.second == this; });
}

Result<MenuPtr> new_menu(App& app) {
  return remember(app, app.backend->new_menu_node(MenuNode::Kind::menu, own_id(app, "menu"), "",
                                                  true, std::nullopt));
}

Result<MenuPtr> new_submenu(App& app, std::string_view text, bool enabled) {
  return remember(app, app.backend->new_menu_node(MenuNode::Kind::submenu,
                                                  own_id(app, "submenu"), text, enabled,
                                                  std::nullopt));
}

Result<MenuPtr> new_menu_item(App& app, std::string_view id, std::string_view text, bool enabled,
                              std::optional<std::string_view> accelerator) {
  return remember(app,
                  app.backend->new_menu_node(MenuNode::Kind::item, id, text, enabled, accelerator));
}

Status append_menu_item(const MenuPtr& container, const MenuPtr& child) {
  App* app = owner_of(container);
  if (!app) return Error{"the menu does not belong to a running application"};
  return app->backend->append_menu_node(container, child);
}

Result<MenuPtr> build_menu_from_items(App& app, const std::vector<MenuPtr>& items) {
  auto menu = new_menu(app);
  if (!menu) return menu;
  for (const MenuPtr& item : items) {
    if (Status s = app.backend->append_menu_node(menu.value(), item); !s) return s.error();
  }
  return menu;
}

Result<std::optional<MenuPtr>> set_application_menu(App& app, MenuPtr menu) {
  if (!menu) return Error{"no menu given"};
  if (Status s = app.backend->install_application_menu(menu); !s) return s.error();
  std::optional<MenuPtr> replaced = std::move(app.app_menu);
  app.app_menu = std::move(menu);
  return replaced;
}

std::optional<MenuPtr> application_menu(const App& app) { return app.app_menu; }

void add_menu_listener(App& app, MenuListener listener) {
  if (!listener) return;
  std::lock_guard hold(app.menu_lock);
  app.menu_listeners.push_back(listener);
}

void menu_chosen(App& app, std::string_view item_id) {
  {
    std::lock_guard hold(app.menu_lock);
    // Listeners added during a choice count from the next one.
    const std::size_t count = app.menu_listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
      MenuEvent event{std::string(item_id)};
      app.menu_listeners[i](app, event);
    }
  }
  RunEvent run_event(RunEventKind::menu_event);
  app.raise_run_event(run_event);
}

Result<TrayIcon> build_tray_icon(App& app, MenuPtr menu, MenuListener handler,
                                 std::optional<Image> image) {
  if (image && !usable_tray_image(*image)) image.reset();
  if (Status s = app.backend->create_tray_icon(menu, image); !s) return s.error();
  TrayIcon icon{own_id(app, "tray")};
  app.trays.push_back(App::Tray{icon, std::move(menu)});
  add_menu_listener(app, handler);
  return icon;
}

}  // namespace webshell
