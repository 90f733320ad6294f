// The desktop around the pages: the application menu, the tray icon, dialogs and desktop
// notifications, with the real Qt backend.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "qt/qt_menus.h"
#include "qt/qt_window.h"
#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

std::vector<std::string> g_chosen;

void record_choice(App&, const MenuEvent& event) { g_chosen.push_back(event.id); }

constexpr char kIndex[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Index</title></head>"
    "<body>page</body></html>";

void open_window(const std::string& label) {
  WindowConfig config;
  config.label = label;
  config.width = 640;
  config.height = 480;
  auto made = create_window(app(), config);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(wait_page_ready(label));
}

MenuPtr item(const char* id, const char* text, bool enabled = true,
             std::optional<std::string_view> accelerator = std::nullopt) {
  auto made = new_menu_item(app(), id, text, enabled, accelerator);
  EXPECT_TRUE(made.ok());
  return made.value();
}

MenuPtr submenu(const char* text, std::vector<MenuPtr> items, bool enabled = true) {
  auto made = new_submenu(app(), text, enabled);
  EXPECT_TRUE(made.ok());
  for (const MenuPtr& child : items) EXPECT_TRUE(append_menu_item(made.value(), child).ok());
  return made.value();
}

MenuPtr application_menu_fixture() {
  auto menu = new_menu(app());
  EXPECT_TRUE(menu.ok());
  for (MenuPtr sub : {submenu("File", {item("file_quit", "Quit", true, "CmdOrCtrl+Q")}),
                      submenu("Manage", {item("account", "Account"), item("watches", "Watches"),
                                         item("locked", "Locked & Sealed", false)}),
                      submenu("Off", {item("inner", "Inner")}, false)}) {
    EXPECT_TRUE(append_menu_item(menu.value(), sub).ok());
  }
  return menu.value();
}

// The texts as Qt holds them, access-key marks included.
// Every text of a window's menu bar as Qt holds it, before "&" marks are resolved.
std::vector<QString> raw_texts(QMenuBar* bar) {
  std::vector<QString> texts;
  for (QAction* top : bar->actions()) {
    texts.push_back(top->text());
    if (QMenu* menu = top->menu()) {
      for (QAction* a : menu->actions()) texts.push_back(a->text());
    }
  }
  return texts;
}

// Every task posted so far has run once this returns.
void flush_loop() {
  bool ran = false;
  post_task(app(), [&ran] { ran = true; });
  ASSERT_TRUE(wait_for([&ran] { return ran; }, 5s));
}

QMenu* open_popup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Menu titles and item lines of a window's menu bar as shown: "File: Quit [Ctrl+Q]",
// "Off (off): Inner". The shown text is the action's text with its "&" marks resolved.
std::vector<std::string> describe(QMenuBar* bar) {
  std::vector<std::string> lines;
  for (QAction* top : bar->actions()) {
    std::string line = top->iconText().toStdString() + (top->isEnabled() ? "" : " (off)") + ":";
    if (QMenu* menu = top->menu()) {
      for (QAction* a : menu->actions()) {
        line += " " + (a->isSeparator() ? std::string("---") : a->iconText().toStdString());
        if (!a->shortcut().isEmpty()) line += " [" + a->shortcut().toString().toStdString() + "]";
        if (!a->isEnabled()) line += " (off)";
      }
    }
    lines.push_back(line);
  }
  return lines;
}

QMenuBar* bar_of(const std::string& label) {
  return qobject_cast<QMenuBar*>(window(label)->menuWidget());
}

TEST(Accelerators, ShellNotationBecomesQtKeys) {
  struct Case {
    const char* text;
    const char* keys;
  };
  for (const Case& c : {Case{"CmdOrCtrl+Q", "Ctrl+Q"}, Case{"CommandOrControl+Shift+S", "Ctrl+Shift+S"},
                        Case{"Alt+F4", "Alt+F4"}, Case{"F5", "F5"}, Case{"Ctrl+", ""},
                        Case{"Hyper+Q", ""}, Case{"", ""}}) {
    EXPECT_EQ(qt::key_sequence_for(c.text).toString().toStdString(), c.keys) << c.text;
  }
}

// Runs first: before any tray icon exists, a notification shows in the shell's own popup.
TEST(Notifications, OwnOriginMayNotifyAndThePopupShowsIt) {
  open_window("notify");
  const auto permission = js_await("notify", "return await Notification.requestPermission();");
  ASSERT_TRUE(permission.has_value());
  EXPECT_EQ(*permission, "granted");
  js("notify", QStringLiteral("new Notification('Backup done', {body: 'All files are safe.'});"));
  QWidget* popup = nullptr;
  ASSERT_TRUE(wait_for([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("webshell-notification") && w->isVisible()) popup = w;
    }
    return popup != nullptr;
  }, 10s));
  QStringList texts;
  for (QLabel* label : popup->findChildren<QLabel*>()) texts << label->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Backup done"), QStringLiteral("All files are safe.")}));
  popup->close();
  (void)close_window(*get_window(app(), "notify"));
}

TEST(ApplicationMenu, DrawnOnEveryWindowAndReplacedWhole) {
  open_window("first");
  ASSERT_TRUE(set_application_menu(app(), application_menu_fixture()).ok());
  const std::vector<std::string> expected = {
      "File: Quit [Ctrl+Q]", "Manage: Account Watches Locked & Sealed (off)", "Off (off): Inner"};
  ASSERT_NE(bar_of("first"), nullptr);
  EXPECT_EQ(describe(bar_of("first")), expected);
  // Texts stand exactly as written: an "&" of the text is doubled so that it shows as itself,
  // and no letter becomes an access key.
  const std::vector<QString> texts = raw_texts(bar_of("first"));
  std::vector<std::string> plain;
  for (const QString& text : texts) plain.push_back(text.toStdString());
  EXPECT_EQ(plain, (std::vector<std::string>{"File", "Quit", "Manage", "Account", "Watches",
                                             "Locked && Sealed", "Off", "Inner"}));
  for (const QString& text : texts) {
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
  }

  // A second install replaces the first; a window made later gets the menu too.
  ASSERT_TRUE(set_application_menu(app(), application_menu_fixture()).ok());
  EXPECT_EQ(describe(bar_of("first")), expected);
  EXPECT_EQ(window("first")->findChildren<QMenuBar*>().size(), 1);
  open_window("second");
  ASSERT_NE(bar_of("second"), nullptr);
  EXPECT_EQ(describe(bar_of("second")), expected);
  // The web view keeps its requested size below the bar.
  EXPECT_EQ(backend(app()).window_state("second")->inner_height, 480);
}

TEST(ApplicationMenu, ClicksAndTheAcceleratorReachTheListenersOnce) {
  g_chosen.clear();
  QMenuBar* bar = bar_of("first");
  ASSERT_NE(bar, nullptr);
  QAction* account = bar->actions()[1]->menu()->actions()[0];
  account->trigger();
  ASSERT_TRUE(wait_for([] { return !g_chosen.empty(); }, 5s));
  flush_loop();
  EXPECT_EQ(g_chosen, std::vector<std::string>{"account"});

  g_chosen.clear();
  qt::ShellWindow* w = window("first");
  w->show();
  w->raise();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(wait_for([] { return !g_chosen.empty(); }, 5s));
  flush_loop();
  EXPECT_EQ(g_chosen, std::vector<std::string>{"file_quit"});
}

// With the page holding the keyboard, as it does in use: F10 and Alt alone open the bar, the
// arrows move, Enter chooses and Esc leaves.
TEST(ApplicationMenu, OpensFromTheKeyboard) {
  qt::ShellWindow* w = window("first");
  w->show();
  w->raise();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  QWidget* page_widget = w->centralWidget()->focusProxy();
  ASSERT_NE(page_widget, nullptr);
  page_widget->setFocus();
  ASSERT_TRUE(wait_for([&] { return QApplication::focusWidget() == page_widget; }, 5s));
  QMenuBar* bar = bar_of("first");
  auto popup_is = [](const char* title) {
    return wait_for(
        [title] { return open_popup() && open_popup()->title() == QLatin1String(title); }, 5s);
  };

  struct Opening {
    const char* keys;
    std::function<void()> press;
  };
  const Opening openings[] = {
      {"F10", [&] { QTest::keyClick(page_widget, Qt::Key_F10); }},
      // Alt alone highlights the bar's first menu; Down opens it.
      {"Alt, Down",
       [&] {
         QTest::keyClick(page_widget, Qt::Key_Alt, Qt::AltModifier);
         ASSERT_TRUE(wait_for([bar] { return bar->activeAction() != nullptr; }, 5s));
         QTest::keyClick(bar, Qt::Key_Down);
       }},
  };
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.keys);
    opening.press();
    ASSERT_TRUE(popup_is("File"));
    // Esc closes the menu, and a second Esc leaves the bar for the page.
    QTest::keyClick(open_popup(), Qt::Key_Escape);
    ASSERT_TRUE(wait_for([] { return QApplication::activePopupWidget() == nullptr; }, 5s));
    QTest::keyClick(bar, Qt::Key_Escape);
    ASSERT_TRUE(wait_for(
        [&] { return !bar->activeAction() && QApplication::focusWidget() == page_widget; }, 5s));
  }

  // Right moves to the next menu with its first item highlighted, Down to the next item, and
  // Enter chooses the highlighted one.
  g_chosen.clear();
  QTest::keyClick(page_widget, Qt::Key_F10);
  ASSERT_TRUE(popup_is("File"));
  auto highlighted = [] {
    QAction* action = open_popup()->activeAction();
    return action ? action->text().toStdString() : std::string("none");
  };
  QTest::keyClick(open_popup(), Qt::Key_Right);
  ASSERT_TRUE(popup_is("Manage"));
  EXPECT_EQ(highlighted(), "Account");
  QTest::keyClick(open_popup(), Qt::Key_Down);
  ASSERT_EQ(highlighted(), "Watches");
  QTest::keyClick(open_popup(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([] { return !g_chosen.empty(); }, 5s));
  flush_loop();
  EXPECT_EQ(g_chosen, std::vector<std::string>{"watches"});
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(Tray, MenuChoicesReachTheListeners) {
  ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s))
      << "no tray host (is trayer running?)";
  auto open = new_menu_item(app(), "open", "Open Thing", true, std::nullopt);
  auto quit = new_menu_item(app(), "quit", "Quit", true, std::nullopt);
  ASSERT_TRUE(open.ok() && quit.ok());
  auto menu = build_menu_from_items(app(), {open.value(), quit.value()});
  ASSERT_TRUE(menu.ok());
  Image image{2, 2, std::vector<std::uint8_t>(16, 200)};
  ASSERT_TRUE(build_tray_icon(app(), menu.value(), record_choice, image).ok());
  // A malformed image is dropped; the icon is still shown.
  Image broken{4, 4, std::vector<std::uint8_t>(10, 0)};
  ASSERT_TRUE(build_tray_icon(app(), menu.value(), nullptr, broken).ok());

  const QList<QSystemTrayIcon*> icons = QApplication::instance()->findChildren<QSystemTrayIcon*>();
  ASSERT_EQ(icons.size(), 2);
  for (QSystemTrayIcon* icon : icons) {
    EXPECT_TRUE(icon->isVisible());
    EXPECT_FALSE(icon->icon().isNull());
  }
  std::vector<QMenu*> menus;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName().startsWith(QLatin1String("webshell-tray-menu-"))) {
      menus.push_back(qobject_cast<QMenu*>(widget));
    }
  }
  ASSERT_EQ(menus.size(), 2u);
  QMenu* first = menus[0]->objectName().endsWith(u'0') ? menus[0] : menus[1];
  QStringList texts;
  for (QAction* a : first->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Open Thing"), QStringLiteral("Quit")}));

  g_chosen.clear();
  first->actions()[1]->trigger();
  ASSERT_TRUE(wait_for([] { return g_chosen.size() >= 2; }, 5s));
  // Through the one listener list: the menu listener from set-up, then the tray's handler.
  EXPECT_EQ(g_chosen, (std::vector<std::string>{"quit", "quit"}));
}

template <class Dialog>
Dialog* wait_dialog() {
  Dialog* found = nullptr;
  wait_for([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) found = d;
    }
    return found != nullptr;
  }, 5s);
  return found;
}

TEST(Dialogs, MessageBoxesAnswerLaterWithoutBlockingTheLoop) {
  struct Case {
    MessageKind kind;
    bool click_ok;
    bool answer;
  };
  for (const Case& c : {Case{MessageKind::message, true, true}, Case{MessageKind::ask, true, true},
                        Case{MessageKind::ask, false, false}, Case{MessageKind::confirm, false, false},
                        Case{MessageKind::confirm, true, true}}) {
    std::optional<bool> answer;
    MessageOptions options;
    options.kind = c.kind;
    options.text = "Delete <b>everything</b>?";
    options.ok_label = c.kind == MessageKind::message ? "" : "Go";
    options.parent_window = "first";
    backend(app()).message_dialog(options, [&](bool ok) { answer = ok; });
    EXPECT_FALSE(answer.has_value());
    bool posted_ran = false;
    post_task(app(), [&] { posted_ran = true; });
    auto* box = wait_dialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(wait_for([&] { return posted_ran; }, 2s)) << "the loop stalled under the dialog";
    EXPECT_EQ(box->text(), QStringLiteral("Delete <b>everything</b>?"));
    if (c.kind != MessageKind::message) {
      EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Go"));
    }
    QAbstractButton* button = c.click_ok ? static_cast<QAbstractButton*>(box->defaultButton())
                                         : box->escapeButton();
    button->click();
    ASSERT_TRUE(wait_for([&] { return answer.has_value(); }, 5s));
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST(Dialogs, FileDialogsGivePathsOrNothing) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("webshell-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "inner");
  std::ofstream(folder / "a.txt") << "a";

  std::optional<std::optional<std::vector<std::string>>> got;
  FileDialogOptions pick_folder;
  pick_folder.directory = true;
  pick_folder.title = "Choose a folder";
  pick_folder.default_path = folder.string();
  backend(app()).file_dialog(pick_folder, false, [&](auto paths) { got = paths; });
  auto* dialog = wait_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a folder"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  dialog->selectFile(QString::fromStdString((folder / "inner").string()));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(wait_for([&] { return got.has_value(); }, 5s));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, std::vector<std::string>{(folder / "inner").string()});

  got.reset();
  FileDialogOptions save;
  save.default_path = (folder / "new.txt").string();
  backend(app()).file_dialog(save, true, [&](auto paths) { got = paths; });
  dialog = wait_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  dialog->reject();
  ASSERT_TRUE(wait_for([&] { return got.has_value(); }, 5s));
  EXPECT_FALSE(got->has_value());
  std::filesystem::remove_all(folder);
}

// Menu choices are recorded by a listener added once the application runs.
class MenuListenerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { add_menu_listener(app(), record_choice); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new MenuListenerEnvironment);
  Manifest manifest;
  manifest.assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{{"/index.html", kIndex}});
  return run_tests_in_app(argc, argv, std::move(manifest), [](AppBuilder& builder) {
    (void)builder;
  });
}
