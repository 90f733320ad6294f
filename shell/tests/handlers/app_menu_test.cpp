// The application menu's structure, its replacement, and failures part of the way through.
#include <gtest/gtest.h>

#include "shell.h"
#include "support.h"

namespace quillorant {
namespace {

using webshell::MenuNode;
using test::ready_shell_app;

struct Row {
  std::string submenu, id, text;
  std::optional<std::string> accelerator;
};

// The texts are plain, exactly as the menu shows them; only Quit has a key combination.
const std::vector<Row> menu_table{
    {"File", "file_quit", "Quit", "CmdOrCtrl+Q"},
    {"Manage", "account", "Account", std::nullopt},
    {"Manage", "watches", "Watches", std::nullopt},
    {"Manage", "settings", "Settings", std::nullopt},
    {"Tools", "queue", "Queue", std::nullopt},
    {"Tools", "restore", "Restore", std::nullopt},
    {"Help", "about", "About", std::nullopt},
    {"Help", "feedback", "Feedback", std::nullopt},
};

std::vector<Row> rows_of(const webshell::MenuPtr& menu) {
  std::vector<Row> rows;
  EXPECT_EQ(menu->kind, MenuNode::Kind::menu);
  for (const auto& submenu : menu->children) {
    EXPECT_EQ(submenu->kind, MenuNode::Kind::submenu);
    EXPECT_TRUE(submenu->enabled);
    for (const auto& item : submenu->children) {
      EXPECT_EQ(item->kind, MenuNode::Kind::item);
      EXPECT_TRUE(item->enabled);
      EXPECT_TRUE(item->children.empty());
      rows.push_back({submenu->text, item->id, item->text, item->accelerator});
    }
  }
  return rows;
}

// Whether any entry of the tree carries an access key, should the menu structure ever hold one
// again: the texts are shown as they stand, and only Ctrl+Q chooses an item from the keyboard.
template <class Node>
bool carries_access_key(const Node& node) {
  if constexpr (requires { node.access_key; }) {
    if (node.access_key) return true;
  }
  for (const auto& child : node.children) {
    if (carries_access_key(*child)) return true;
  }
  return false;
}

bool operator==(const Row& a, const Row& b) {
  return a.submenu == b.submenu && a.id == b.id && a.text == b.text &&
         a.accelerator == b.accelerator;
}

TEST(InstallMenu, BuildsFileManageToolsHelpExactly) {
  auto app = ready_shell_app();
  ASSERT_TRUE(install_menu(app.app()));
  const auto menu = webshell::application_menu(app.app());
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ((*menu)->children.size(), 4u);
  EXPECT_TRUE(rows_of(*menu) == menu_table);
  EXPECT_FALSE(carries_access_key(**menu));
  ASSERT_EQ(app.backend().installed_menus().size(), 1u);
  EXPECT_EQ(app.backend().installed_menus()[0], *menu);
}

TEST(InstallMenu, ASecondRunReplacesTheFirstAndAChoiceArrivesOnce) {
  auto app = ready_shell_app();
  ASSERT_TRUE(install_menu(app.app()));
  const auto first = *webshell::application_menu(app.app());
  ASSERT_TRUE(install_menu(app.app()));
  const auto second = *webshell::application_menu(app.app());
  EXPECT_NE(first, second);
  EXPECT_EQ(second->children.size(), 4u);
  EXPECT_TRUE(rows_of(second) == menu_table);
  test::listen_in_main(app);
  app.choose_menu("queue");
  EXPECT_EQ(test::page_events(app), (std::vector<std::string>{"nav \"queue\""}));
}

// Whatever step fails, nothing of the new menu is shown and the earlier one stays installed.
TEST(InstallMenu, AFailureKeepsTheEarlierMenu) {
  for (const std::string fault : {"new_menu_node:menu", "new_menu_node:submenu:Tools", "new_menu_node:item:restore",
                                  "append_menu_node:Tools", "append_menu_node:feedback",
                                  "install_application_menu"}) {
    SCOPED_TRACE(fault);
    auto app = ready_shell_app();
    ASSERT_TRUE(install_menu(app.app()));
    const auto earlier = *webshell::application_menu(app.app());
    app.backend().fail(fault, "fault at " + fault);
    const auto status = install_menu(app.app());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "fault at " + fault);
    EXPECT_EQ(*webshell::application_menu(app.app()), earlier);
    EXPECT_EQ(app.backend().installed_menus().size(), 1u);
    // The earlier menu still works.
    app.backend().clear_failures();
    test::listen_in_main(app);
    app.choose_menu("about");
    EXPECT_EQ(test::page_events(app), (std::vector<std::string>{"nav \"about\""}));
  }
}

TEST(InstallMenu, FailsCleanlyWhenThereWasNoMenuBefore) {
  auto app = ready_shell_app();
  app.backend().fail("new_menu_node:submenu:Tools", "no tools");
  EXPECT_FALSE(install_menu(app.app()));
  EXPECT_FALSE(webshell::application_menu(app.app()).has_value());
  EXPECT_TRUE(app.backend().installed_menus().empty());
}

}  // namespace
}  // namespace quillorant
