// Pages in the real web engine: the application scheme, fetch under CORS, the page bridge,
// events, timers of hidden pages, the byte endpoint and window operations.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>
#include <QWebEngineContextMenuRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEnginePage>

#include "qt/qt_channel.h"
#include "qt/qt_view.h"
#include "qt/qt_window.h"
#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

constexpr char kIndex[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Index</title>"
    "<script>window.__early = window.__webshell_ipc.invoke('echo', {early: true});</script>"
    "<script type=\"module\" src=\"/assets/main.js\"></script>"
    "</head><body><div id=\"root\">interface</div></body></html>";

MapAssets* g_assets = nullptr;

struct Recorded {
  std::vector<std::uint8_t> bytes;
  Json bytes_args;
  std::optional<CallerInfo> echo_caller;
} g_recorded;

bool handle_command(Command command) {
  if (command.name() == "echo") {
    g_recorded.echo_caller = command.caller();
    const Json* payload = std::get_if<Json>(&command.payload());
    reply_command(command, Outcome::success(payload ? *payload : Json()));
    return true;
  }
  if (command.name() == "fail") {
    reply_command(command, Outcome::failure("it failed"));
    return true;
  }
  if (command.name() == "test_bytes") {
    const Bytes* bytes = bytes_in_memory(command.payload());
    if (!bytes) {
      reply_command(command, Outcome::failure("no bytes"));
      return true;
    }
    g_recorded.bytes = *bytes;
    g_recorded.bytes_args = command.bytes_args();
    reply_command(command, Outcome::success(static_cast<std::uint64_t>(bytes->size())));
    return true;
  }
  return false;
}

std::vector<std::pair<std::string, WindowEventKind>> g_window_events;

void keep_windows_labelled_keep(const Window& window, WindowEvent& event) {
  g_window_events.emplace_back(window.label(), event.kind());
  if (event.is_close_requested() && window.label() == "keep") prevent_close(event);
}

bool saw_event(const std::string& label, WindowEventKind kind) {
  return std::find(g_window_events.begin(), g_window_events.end(), std::pair{label, kind}) !=
         g_window_events.end();
}

WindowConfig config_for(const std::string& label, const std::string& page = "index.html") {
  WindowConfig config;
  config.label = label;
  config.page = page;
  config.width = 640;
  config.height = 480;
  return config;
}

void open_window(const WindowConfig& config) {
  auto made = create_window(app(), config);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(wait_page_ready(config.label)) << "page of " << config.label << " not ready";
}

void close_now(const std::string& label) {
  if (auto w = get_window(app(), label)) {
    (void)close_window(*w);
    wait_for([&] { return !get_window(app(), label); }, 5s);
  }
}

// Every task posted so far has run once this returns.
void flush_loop() {
  bool ran = false;
  post_task(app(), [&ran] { ran = true; });
  ASSERT_TRUE(wait_for([&ran] { return ran; }, 5s));
}

// One HTTP exchange with a raw socket: gives the status code and the whole answer.
std::pair<int, QByteArray> raw_http(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (!socket.waitForConnected(3000)) return {0, {}};
  socket.write(request);
  QByteArray answer;
  wait_for(
      [&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      5s);
  answer += socket.readAll();
  const QList<QByteArray> first = answer.left(answer.indexOf("\r\n")).split(' ');
  return {first.size() >= 2 ? first[1].toInt() : 0, answer};
}

// ---- the application scheme ---------------------------------------------------------------------

struct SchemeCase {
  const char* path;
  const char* type;
  const char* text;  // the document's text; null for the interface page, checked by its parts
};

// Each address is opened as the page itself: this engine's fetch does not serve custom schemes.
TEST(Scheme, AnswersAssetsAndTheInterfacePageForEverythingElse) {
  open_window(config_for("scheme"));
  EXPECT_TRUE(wait_js("scheme", "window.__moduleRan === true")) << "module script did not run";
  const SchemeCase cases[] = {
      {"", "text/html", nullptr},
      {"/", "text/html", nullptr},
      {"/index.html", "text/html", nullptr},
      {"/no/such/page", "text/html", nullptr},
      {"/assets/missing.js", "text/html", nullptr},
      {"/assets/main.js", "text/javascript", "window.__moduleRan = true;"},
      {"/with%20space.txt", "text/plain", "spaced \u2026"},
      {"/data.json", "application/json", "{\"a\":1}"},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.path);
    const QString address = QStringLiteral("webshell://localhost") + QLatin1String(c.path);
    // Marks the document shown now: until the load has replaced it, it is still complete and
    // may well be of the same type.
    js("scheme", QStringLiteral("window.__replaced = true"));
    page("scheme")->load(QUrl(address));
    ASSERT_TRUE(wait_js("scheme", QStringLiteral("window.__replaced === undefined && "
                                                 "document.readyState === 'complete' && "
                                                 "document.contentType === '%1'")
                                      .arg(QLatin1String(c.type))))
        << js("scheme", QStringLiteral("document.contentType"))->toString().toStdString();
    const QString check =
        c.text ? QStringLiteral("document.body.innerText === '%1'").arg(QString::fromUtf8(c.text))
               : QStringLiteral("document.title === 'Index' && "
                                "document.getElementById('root').textContent === 'interface'");
    EXPECT_TRUE(js("scheme", check)->toBool());
  }
  close_now("scheme");
}

TEST(Scheme, LateAnswerToACancelledRequestIsDropped) {
  g_assets->hold("/slow.js");
  auto made = create_window(app(), config_for("slow", "slow.html"));
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(wait_for([] { return g_assets->requests("/slow.js") > 0; }, 10s));
  // Leave the page while its script is still being served: the engine drops that request.
  page("slow")->load(QUrl(QStringLiteral("webshell://localhost/other.html")));
  ASSERT_TRUE(wait_js("slow", "document.title === 'Other'"));
  g_assets->release();
  // The held decode finishes and hands its answer to a request that has gone.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
  flush_loop();
  const auto sum = js("slow", QStringLiteral("document.title + (20 + 22)"));
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->toString(), QStringLiteral("Other42"));
  close_now("slow");
}

// ---- the engine's start-up flags ----------------------------------------------------------------

TEST(Engine, OurFlagsJoinWhatTheEnvironmentGave) {
  const std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  EXPECT_NE(flags.find("--js-flags=--expose-gc"), std::string::npos) << flags;
  for (const char* flag : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                           "--disable-backgrounding-occluded-windows"}) {
    EXPECT_NE(flags.find(flag), std::string::npos) << flag;
  }
  EXPECT_EQ(flags.find("--no-sandbox") != std::string::npos, ::geteuid() == 0) << flags;
  open_window(config_for("engine"));
  // The flag given by the environment reached the engine.
  const auto gc = js("engine", QStringLiteral("typeof gc"));
  ASSERT_TRUE(gc.has_value());
  EXPECT_EQ(gc->toString(), QStringLiteral("function"));
  close_now("engine");
}

// ---- fetch to the loopback network --------------------------------------------------------------

TEST(Fetch, LoopbackServerIsReachableUnderCors) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QByteArray seen_origin;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
      const QByteArray head = socket->readAll();
      const qsizetype at = head.indexOf("Origin: ");
      if (at >= 0) seen_origin = head.mid(at + 8, head.indexOf("\r\n", at) - at - 8);
      const bool allow = head.startsWith("GET /allowed");
      QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
                          "Connection: close\r\n";
      if (allow) answer += "Access-Control-Allow-Origin: webshell://localhost\r\n";
      answer += "\r\nfrom loopback";
      socket->write(answer);
      socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  });
  open_window(config_for("fetch"));
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

  const auto allowed = js_await("fetch", QStringLiteral(
      "const r = await fetch('%1/allowed'); return await r.text();").arg(base));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(*allowed, "from loopback");
  EXPECT_EQ(seen_origin, QByteArray("webshell://localhost"));

  // Without the server's consent the engine withholds the answer: CORS is in force.
  const auto refused = js_await("fetch", QStringLiteral(
      "const r = await fetch('%1/other'); return await r.text();").arg(base));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->contains("error")) << *refused;
  close_now("fetch");
}

// ---- the page bridge ----------------------------------------------------------------------------

TEST(Bridge, CommandsAreAnsweredOnceWithTheirValueOrTheirError) {
  open_window(config_for("ipc"));
  // Called while the document was still being parsed, before the channel was up.
  const auto early = js_await("ipc", "return await window.__early;");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, (Json{{"early", true}}));

  PageMessages messages("ipc");
  const auto echoed = js_await("ipc", "return await window.__webshell_ipc.invoke('echo', "
                                      "{n: 5, text: 'caf\\u00e9 \\u2026'});");
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(*echoed, (Json{{"n", 5}, {"text", "caf\xC3\xA9 \xE2\x80\xA6"}}));
  // A second call answered after the first: a late second answer to the first would stand
  // before it.
  ASSERT_TRUE(js_await("ipc", "return await window.__webshell_ipc.invoke('echo', 'after');"));
  flush_loop();
  ASSERT_EQ(messages.all().size(), 2u);
  EXPECT_EQ(messages.replies_to(messages.all()[0]["id"].get<double>()), 1);

  ASSERT_TRUE(g_recorded.echo_caller.has_value());
  EXPECT_TRUE(g_recorded.echo_caller->local_origin);
  EXPECT_EQ(g_recorded.echo_caller->window_label, "ipc");
  EXPECT_EQ(g_recorded.echo_caller->webview_label, "ipc");
  EXPECT_EQ(g_recorded.echo_caller->url, "webshell://localhost/index.html");

  const auto failed = js_await("ipc", "return await window.__webshell_ipc.invoke('fail', {});");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, (Json{{"error", "it failed"}}));
  const auto unknown = js_await("ipc", "return await window.__webshell_ipc.invoke('nope', {});");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, (Json{{"error", "Command nope not found"}}));

  // Many calls at once: each settles with its own answer.
  const auto many = js_await("ipc", "const ipc = window.__webshell_ipc;"
      "const all = await Promise.all([...Array(50).keys()].map(i => ipc.invoke('echo', i)));"
      "return all.every((v, i) => v === i);");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(*many, true);
  close_now("ipc");
}

TEST(Bridge, EventsReachListenersUntilThePageReloads) {
  open_window(config_for("events"));
  const auto listening = js_await("events", "window.__got = [];"
      "const ipc = window.__webshell_ipc;"
      "const id = ipc.addHandler(p => window.__got.push(p));"
      "await ipc.invoke('plugin:event|listen', {event: 'ping', handler: id}); return id;");
  ASSERT_TRUE(listening.has_value());
  ASSERT_TRUE(listening->is_number()) << *listening;

  ASSERT_TRUE(emit_event(app(), "ping", Json{{"n", 1}}).ok());
  ASSERT_TRUE(wait_js("events", "window.__got.length === 1 && window.__got[0].n === 1"));

  // A new document of the same page: what the old one registered is forgotten.
  js("events", QStringLiteral("window.__old_document = true; location.assign('/index.html?again');"));
  ASSERT_TRUE(wait_js("events", "!window.__old_document && document.readyState === 'complete' && "
                                "window.__webshell_ipc"));
  const auto relistening = js_await("events", "window.__got = [];"
      "const ipc = window.__webshell_ipc;"
      "const id = ipc.addHandler(p => window.__got.push(p));"
      "await ipc.invoke('plugin:event|listen', {event: 'pong', handler: id}); return id;");
  ASSERT_TRUE(relistening.has_value());
  PageMessages messages("events");
  (void)emit_event(app(), "ping", Json{{"n", 2}});
  (void)emit_event(app(), "pong", Json{{"n", 3}});
  // Events arrive in the order sent: once pong is there, a ping would be too.
  ASSERT_TRUE(wait_js("events", "window.__got.length === 1 && window.__got[0].n === 3"));
  EXPECT_EQ(messages.handler_deliveries(), 1);
  close_now("events");
}

// ---- the window keeps to the application's pages -----------------------------------------------

// Addresses the window hands to the desktop, recorded in place of a real browser.
class DesktopOpens : public QObject {
  Q_OBJECT
 public:
  DesktopOpens() {
    for (const char* scheme : {"http", "https", "mailto", "tel", "ftp", "file"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "record");
    }
  }
  ~DesktopOpens() override {
    for (const char* scheme : {"http", "https", "mailto", "tel", "ftp", "file"}) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }
  bool has(const char* url) const { return urls.contains(QString::fromUtf8(url)); }
  QStringList urls;

 public slots:
  void record(const QUrl& url) { urls << url.toString(); }
};

QWidget* render_widget(const std::string& label) {
  auto* view = window(label)->findChild<qt::ShellView*>();
  if (!view) return nullptr;
  return view->focusProxy() ? view->focusProxy() : view;
}

// The centre of the element in the web view's coordinates.
QPoint centre_of(const std::string& label, const char* selector) {
  const auto xy = js(label, QStringLiteral(
      "(() => { const r = document.querySelector('%1').getBoundingClientRect();"
      "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()")
      .arg(QLatin1String(selector)));
  if (!xy) return {};
  const QVariantList list = xy->toList();
  return list.size() == 2 ? QPoint(list[0].toInt(), list[1].toInt()) : QPoint();
}

void click(const std::string& label, const char* selector, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(render_widget(label), button, {}, centre_of(label, selector));
}

void open_leave_page(const std::string& label) {
  open_window(config_for(label, "leave.html"));
  QWidget* w = window(label);
  w->raise();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  js(label, QStringLiteral("window.__kept = true;"));
}

bool still_on(const std::string& label, const char* address) {
  const auto kept = js(label, QStringLiteral("window.__kept === true"));
  return kept && kept->toBool() && page(label)->url() == QUrl(QString::fromUtf8(address));
}

TEST(Leaving, FollowedLinksToElsewhereGoToTheDesktopAndTheWindowStays) {
  DesktopOpens opens;
  open_leave_page("leave");
  click("leave", "#out");
  ASSERT_TRUE(wait_for([&] { return opens.has("https://example.com/followed"); }, 10s)) << opens.urls.join(u' ').toStdString();
  click("leave", "#mail");
  ASSERT_TRUE(wait_for([&] { return opens.has("mailto:someone@example.com"); }, 10s));
  // Neither opened nor followed: an address the desktop is not asked to open, and our own page
  // in a window of its own. The link after them shows that they were handled.
  click("leave", "#ftp");
  click("leave", "#file");
  click("leave", "#own-popup");
  click("leave", "#popup");
  ASSERT_TRUE(wait_for([&] { return opens.has("https://example.com/popup"); }, 10s));
  EXPECT_EQ(opens.urls, (QStringList{QStringLiteral("https://example.com/followed"),
                                     QStringLiteral("mailto:someone@example.com"),
                                     QStringLiteral("https://example.com/popup")}));
  EXPECT_TRUE(still_on("leave", "webshell://localhost/leave.html"));
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) windows += qobject_cast<qt::ShellWindow*>(w) ? 1 : 0;
  EXPECT_EQ(windows, 1) << "no window was made for a pop-up";
  close_now("leave");
}

TEST(Leaving, NoNavigationTakesTheWindowElsewhere) {
  DesktopOpens opens;
  open_leave_page("stay");
  QSignalSpy finished(page("stay"), &QWebEnginePage::loadFinished);
  struct Attempt {
    const char* what;
    std::function<void()> make;
  };
  const Attempt attempts[] = {
      {"an address typed in", [] { page("stay")->load(QUrl(QStringLiteral("https://example.com/typed"))); }},
      {"a file", [] { page("stay")->load(QUrl(QStringLiteral("file:///etc/hostname"))); }},
      {"a script", [] { js("stay", QStringLiteral("location.href = 'ftp://example.com/scripted';")); }},
      {"a form", [] { js("stay", QStringLiteral("document.getElementById('form').submit();")); }},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.what);
    finished.clear();
    attempt.make();
    // A refused navigation ends as a failed load of the page that stays.
    ASSERT_TRUE(wait_for([&] { return !finished.isEmpty(); }, 10s));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(still_on("stay", "webshell://localhost/leave.html"));
  }
  EXPECT_TRUE(opens.urls.isEmpty()) << opens.urls.join(u' ').toStdString();
  close_now("stay");
}

TEST(Leaving, NoKeyMouseButtonOrActionReloadsOrStepsThroughHistory) {
  open_window(config_for("history", "leave.html"));
  // A second page of ours, so that there is a step back to refuse.
  page("history")->load(QUrl(QStringLiteral("webshell://localhost/leave.html?second")));
  ASSERT_TRUE(wait_js("history", "location.search === '?second' && document.readyState === 'complete'"));
  QWidget* w = window("history");
  w->raise();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  js("history", QStringLiteral("window.__kept = true;"));
  click("history", "#text");
  QSignalSpy started(page("history"), &QWebEnginePage::loadStarted);
  QSignalSpy finished(page("history"), &QWebEnginePage::loadFinished);

  QWidget* target = render_widget("history");
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_F5, {}}, {Qt::Key_F5, Qt::ShiftModifier}, {Qt::Key_F5, Qt::ControlModifier},
      {Qt::Key_R, Qt::ControlModifier}, {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_Left, Qt::AltModifier}, {Qt::Key_Right, Qt::AltModifier},
      {Qt::Key_Back, {}}, {Qt::Key_Forward, {}}, {Qt::Key_Refresh, {}}, {Qt::Key_Reload, {}},
      {Qt::Key_Backspace, {}},
  };
  for (const auto& [key, modifiers] : keys) {
    QTest::sendKeyEvent(QTest::Click, target, key, QString(), modifiers);
  }
  QTest::mouseClick(target, Qt::BackButton, {}, centre_of("history", "#text"));
  QTest::mouseClick(target, Qt::ForwardButton, {}, centre_of("history", "#text"));
  for (auto action : {QWebEnginePage::Reload, QWebEnginePage::ReloadAndBypassCache,
                      QWebEnginePage::Back, QWebEnginePage::Forward}) {
    page("history")->triggerAction(action);
  }
  js("history", QStringLiteral("history.back();"));
  // The page saw the last key, and every attempt before it has been answered.
  QTest::keyClick(target, Qt::Key_Z);
  ASSERT_TRUE(wait_js("history", "window.__keys.includes('z')"));
  flush_loop();
  // Every load that began has ended, each as a refused one, and the document is the same.
  ASSERT_TRUE(wait_for([&] { return finished.count() == started.count(); }, 10s));
  for (const QList<QVariant>& load : finished) EXPECT_FALSE(load.first().toBool());
  EXPECT_TRUE(still_on("history", "webshell://localhost/leave.html?second"));
  EXPECT_TRUE(js("history", QStringLiteral("window.__keys.includes('F5')"))->toBool())
      << "the keys reached the page";
  close_now("history");
}

// The entries of the context menu the view shows, by their web actions; the menu is closed.
std::vector<QWebEnginePage::WebAction> context_menu_at(const std::string& label, const char* selector) {
  auto* view = window(label)->findChild<qt::ShellView*>();
  const QPoint at = centre_of(label, selector);
  QTest::mouseClick(render_widget(label), Qt::RightButton, {}, at);
  // The view has taken the request once it holds the one for this place.
  EXPECT_TRUE(wait_for([&] {
    const QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
    return request && request->position() == at;
  }, 10s)) << selector;
  std::vector<QWebEnginePage::WebAction> entries;
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) {
        entries.push_back(static_cast<QWebEnginePage::WebAction>(action->data().toInt()));
      }
    }
    menu->close();
    wait_for([] { return QApplication::activePopupWidget() == nullptr; }, 5s);
  }
  return entries;
}

TEST(ContextMenu, OffersOnlyTheEditingActionsThatApply) {
  open_leave_page("menu");
  using A = QWebEnginePage::WebAction;
  click("menu", "#field");
  ASSERT_TRUE(wait_js("menu", "document.activeElement === document.getElementById('field')"));
  EXPECT_EQ(context_menu_at("menu", "#field"),
            (std::vector<A>{A::Undo, A::Redo, A::Cut, A::Copy, A::Paste, A::SelectAll}));
  EXPECT_EQ(context_menu_at("menu", "#text"), std::vector<A>{}) << "plain text, nothing selected";
  EXPECT_EQ(context_menu_at("menu", "#out"), std::vector<A>{}) << "a link";
  js("menu", QStringLiteral("getSelection().selectAllChildren(document.getElementById('text'));"));
  EXPECT_EQ(context_menu_at("menu", "#text"), (std::vector<A>{A::Copy, A::SelectAll}));
  EXPECT_TRUE(still_on("menu", "webshell://localhost/leave.html"));
  close_now("menu");
}

TEST(ContextMenu, AnEntryActsOnTheField) {
  open_leave_page("edit");
  click("edit", "#field");
  // The click has landed before the text is selected, or it would undo the selection.
  ASSERT_TRUE(wait_js("edit", "document.activeElement === document.getElementById('field')"));
  js("edit", QStringLiteral("document.getElementById('field').select();"));
  ASSERT_TRUE(wait_js("edit", "(f => f.selectionStart === 0 && f.selectionEnd === f.value.length)"
                              "(document.getElementById('field'))"));
  const QPoint at = centre_of("edit", "#field");
  QTest::mouseClick(render_widget("edit"), Qt::RightButton, {}, at);
  ASSERT_TRUE(wait_for([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 10s));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QAction* cut = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->data().toInt() == QWebEnginePage::Cut) cut = action;
  }
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->isEnabled());
  cut->trigger();
  menu->close();
  EXPECT_TRUE(wait_js("edit", "document.getElementById('field').value === ''"));
  close_now("edit");
}

// ---- hidden pages -------------------------------------------------------------------------------

TEST(Timers, HiddenPageKeepsItsIntervalRate) {
  WindowConfig config = config_for("hidden", "hidden.html");
  config.visible = false;
  open_window(config);
  ASSERT_FALSE(window("hidden")->isVisible());
  // The page's own clock between its ticks: 200 ms asked for, about 1000 ms when throttled.
  ASSERT_TRUE(wait_js("hidden", "window.__tick_times.length >= 8", 30s));
  const auto median = js("hidden", QStringLiteral(
      "(() => { const t = window.__tick_times.slice(-7);"
      "const gaps = t.slice(1).map((v, i) => v - t[i]).sort((a, b) => a - b);"
      "return gaps[Math.floor(gaps.length / 2)]; })()"));
  ASSERT_TRUE(median.has_value());
  EXPECT_LT(median->toDouble(), 600) << "a throttled page ticks about once a second";
  close_now("hidden");
}

// A script sent right after the window is made, before its page exists, still reaches the page.
TEST(Scripts, ScriptSentBeforeTheFirstLoadRunsInThePage) {
  const WindowConfig config = config_for("early-script");
  auto made = create_window(app(), config);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(evaluate_script(made.value(), "window.__sent_early = 'yes';").ok());
  ASSERT_TRUE(wait_page_ready(config.label));
  EXPECT_TRUE(wait_js(config.label, QStringLiteral("window.__sent_early === 'yes'")));
  close_now(config.label);
}

// ---- byte payloads ------------------------------------------------------------------------------

TEST(Bytes, TenMegabytesArriveByteForByte) {
  open_window(config_for("bytes"));
  const auto size = js_await("bytes", "const b = new Uint8Array(10 * 1024 * 1024);"
      "for (let i = 0; i < b.length; i++) b[i] = (i * 31 + 7) & 255;"
      "return await window.__webshell_ipc.invokeBytes('test_bytes', {path: '/x/y z'}, b);");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 10 * 1024 * 1024);
  ASSERT_EQ(g_recorded.bytes.size(), 10u * 1024 * 1024);
  bool same = true;
  for (std::size_t i = 0; i < g_recorded.bytes.size() && same; ++i) {
    same = g_recorded.bytes[i] == static_cast<std::uint8_t>((i * 31 + 7) & 255);
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(g_recorded.bytes_args, (Json{{"path", "/x/y z"}}));

  // A view into a larger buffer sends only its own bytes; an empty payload is a payload too.
  const auto view = js_await("bytes", "const buf = new Uint8Array([9, 1, 2, 3, 9]);"
      "const a = await window.__webshell_ipc.invokeBytes('test_bytes', {}, buf.subarray(1, 4));"
      "return a;");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, 3);
  EXPECT_EQ(g_recorded.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  const auto empty = js_await("bytes",
      "return await window.__webshell_ipc.invokeBytes('test_bytes', {}, new Uint8Array(0));");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0);

  const auto refused = js_await("bytes",
      "return await window.__webshell_ipc.invokeBytes('fail', {}, new Uint8Array(4));");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (Json{{"error", "it failed"}}));
  close_now("bytes");
}

// A write to a path outside the scope: refused with the plug-in's text, and nothing written there.
void expect_refused_outside(const std::optional<Json>& outcome) {
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->contains("error")) << *outcome;
  EXPECT_TRUE((*outcome)["error"].get<std::string>().starts_with("forbidden path: ")) << *outcome;
  EXPECT_FALSE(std::filesystem::exists("/etc/webshell-should-not-exist"));
}

// A new folder under the temporary one, inside the fs plug-in's scope.
std::filesystem::path allowed_folder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(allow_directory_recursive(*get_file_system_scope(app()), folder).ok());
  return folder;
}

TEST(Bytes, FileWriteThroughTheFileSystemPlugin) {
  const std::filesystem::path folder = allowed_folder("webshell-bytes");
  open_window(config_for("fs"));
  const std::string target = (folder / "out.bin").string();
  const auto written = js_await("fs", QStringLiteral(
      "const b = new Uint8Array(10 * 1024 * 1024);"
      "for (let i = 0; i < b.length; i++) b[i] = (i * 13 + 5) & 255;"
      "return await window.__webshell_ipc.invokeBytes('plugin:fs|write_file', {path: '%1'}, b);")
      .arg(QString::fromStdString(target)));
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->contains("error")) << *written;
  std::ifstream in(target, std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(data.size(), 10u * 1024 * 1024);
  bool same = true;
  for (std::size_t i = 0; i < data.size() && same; ++i) {
    same = static_cast<std::uint8_t>(data[i]) == static_cast<std::uint8_t>((i * 13 + 5) & 255);
  }
  EXPECT_TRUE(same);

  // The scope applies to byte calls as to any other.
  const auto outside = js_await("fs",
      "return await window.__webshell_ipc.invokeBytes('plugin:fs|write_file', "
      "{path: '/etc/webshell-should-not-exist'}, new Uint8Array(3));");
  expect_refused_outside(outside);
  close_now("fs");
  std::filesystem::remove_all(folder);
}

struct EndpointCase {
  const char* name;
  const char* method;
  bool good_token;
  const char* origin;  // null: no Origin header
  bool good_host;
  const char* length;  // null: no Content-Length header
  int status;
};

TEST(Bytes, EndpointRefusesWhatIsNotOurPage) {
  open_window(config_for("guard"));
  const QUrl endpoint(channel("guard")->bytes_endpoint());
  const quint16 port = static_cast<quint16>(endpoint.port());
  const QString token = QUrlQuery(endpoint).queryItemValue(QStringLiteral("token"));
  ASSERT_EQ(token.size(), 64);
  const EndpointCase cases[] = {
      {"our page", "POST", true, "webshell://localhost", true, "3", 200},
      {"wrong token", "POST", false, "webshell://localhost", true, "3", 403},
      {"foreign origin", "POST", true, "http://example.com", true, "3", 403},
      {"no origin", "POST", true, nullptr, true, "3", 403},
      {"foreign host", "POST", true, "webshell://localhost", false, "3", 421},
      {"no length", "POST", true, "webshell://localhost", true, nullptr, 411},
      {"too long", "POST", true, "webshell://localhost", true, "3221225472", 413},
      {"bad length", "POST", true, "webshell://localhost", true, "-1", 400},
      {"not a post", "GET", true, "webshell://localhost", true, "3", 405},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString use_token = c.good_token ? token : QString(64, u'0');
    QByteArray request = QByteArray(c.method) + " /bytes?token=" + use_token.toLatin1() +
                         "&cmd=test_bytes&args=%7B%7D HTTP/1.1\r\n";
    request += c.good_host ? "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
                           : QByteArray("Host: attacker.example:") + QByteArray::number(port) + "\r\n";
    if (c.origin) request += QByteArray("Origin: ") + c.origin + "\r\n";
    if (c.length) request += QByteArray("Content-Length: ") + c.length + "\r\n";
    request += "\r\n";
    if (c.status == 200) request += "abc";
    const auto [status, answer] = raw_http(port, request);
    EXPECT_EQ(status, c.status) << answer.toStdString();
    const bool cors = answer.contains("Access-Control-Allow-Origin: webshell://localhost");
    EXPECT_EQ(cors, c.origin && std::string(c.origin) == "webshell://localhost") << answer.toStdString();
    if (c.status == 200) {
      EXPECT_TRUE(answer.endsWith("{\"ok\":true,\"value\":3}")) << answer.toStdString();
    }
  }
  close_now("guard");
}

// Streamed bodies: the page's WebSocket to the endpoint, through the bridge and spoken raw.

TEST(Bytes, StreamedBodyArrivesWholeAndIsTakenOnce) {
  open_window(config_for("stream"));
  const auto first = js_await("stream",
      "const b = new Uint8Array(10 * 1024 * 1024 + 5);"
      "for (let i = 0; i < b.length; i++) b[i] = (i * 31 + 7) & 255;"
      "const ipc = window.__webshell_ipc;"
      "const staged = await ipc.stageBytes(new Blob([b]).stream(), b.length);"
      "const written = await ipc.invokeBytes('test_bytes', {path: '/x/y z'}, staged);"
      "const again = await ipc.invokeBytes('test_bytes', {}, staged).then(() => 'taken twice', e => e);"
      "return {size: staged.size, written, again};");
  ASSERT_TRUE(first.has_value());
  constexpr std::size_t kSize = 10u * 1024 * 1024 + 5;
  EXPECT_EQ((*first)["size"], kSize);
  EXPECT_EQ((*first)["written"], kSize);
  EXPECT_EQ((*first)["again"], "byte transfer failed: these bytes were already taken or dropped");
  ASSERT_EQ(g_recorded.bytes.size(), kSize);
  bool same = true;
  for (std::size_t i = 0; i < kSize && same; ++i) {
    same = g_recorded.bytes[i] == static_cast<std::uint8_t>((i * 31 + 7) & 255);
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(g_recorded.bytes_args, (Json{{"path", "/x/y z"}}));

  // A body that fails midway fails the staging with its own error and reaches no command; the
  // socket serves the next body; a refusal comes back as the command's error.
  const auto rest = js_await("stream",
      "const ipc = window.__webshell_ipc;"
      "let n = 0;"
      "const broken = new ReadableStream({pull(c) {"
      "  if (n++ === 0) c.enqueue(new Uint8Array(1000)); else c.error(new Error('network gone')); }});"
      "const failed = await ipc.stageBytes(broken).then(() => 'staged', e => e.message);"
      "const empty = await ipc.invokeBytes('test_bytes', {}, await ipc.stageBytes(new Blob([]).stream()));"
      "const refused = await ipc.invokeBytes('fail', {},"
      "    await ipc.stageBytes(new Blob([new Uint8Array(4)]).stream())).then(() => 'ok', e => e);"
      "const dropped = await ipc.stageBytes(new Blob([new Uint8Array(8)]).stream());"
      "ipc.dropBytes(dropped);"
      "const afterDrop = await ipc.invokeBytes('test_bytes', {}, dropped).then(() => 'written', e => e);"
      "return {failed, empty, refused, afterDrop};");
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ((*rest)["failed"], "network gone");
  EXPECT_EQ((*rest)["empty"], 0);
  EXPECT_TRUE(g_recorded.bytes.empty());
  EXPECT_EQ((*rest)["refused"], "it failed");
  EXPECT_EQ((*rest)["afterDrop"], "byte transfer failed: these bytes were already taken or dropped");

  // A body kept in the shell's memory (no folder to stage it near) outlives a write that fails,
  // as one staged on a disk does: the next write takes it, and then it is gone.
  const auto retried = js_await("stream",
      "const ipc = window.__webshell_ipc;"
      "const held = await ipc.stageBytes(new Blob([new Uint8Array([1, 2, 3])]).stream(), 3);"
      "const refused = await ipc.invokeBytes('fail', {}, held).then(() => 'ok', e => e);"
      "const written = await ipc.invokeBytes('test_bytes', {again: true}, held);"
      "const taken = await ipc.invokeBytes('test_bytes', {}, held).then(() => 'written', e => e);"
      "return {refused, written, taken};");
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ((*retried)["refused"], "it failed");
  EXPECT_EQ((*retried)["written"], 3);
  EXPECT_EQ(g_recorded.bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(g_recorded.bytes_args, (Json{{"again", true}}));
  EXPECT_EQ((*retried)["taken"], "byte transfer failed: these bytes were already taken or dropped");
  close_now("stream");
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files this process holds open in `folder` that have no name there (staged bodies).
int files_without_a_name_in(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string held = std::filesystem::read_symlink(entry.path(), failed).string();
    const bool unnamed = held.starts_with((folder / "#").string()) && held.ends_with(" (deleted)");
    if (!failed && unnamed) ++count;
  }
  return count;
}

// Each case streams its bodies in memory, staged on the disk near the folder they are written to,
// or near a folder the scope refuses (they stay in memory then).
TEST(Bytes, StreamedWritesKeepTheScopeAndTakeThePlaceWhole) {
  const std::filesystem::path folder = allowed_folder("webshell-stream");
  open_window(config_for("sfs"));
  const QString address = channel("sfs")->bytes_endpoint().replace(QStringLiteral("http"), QStringLiteral("ws"));
  const QString target = QString::fromStdString((folder / "same.bin").string());
  const QString folder_text = QString::fromStdString(folder.string());

  for (const QString& near : {QStringLiteral("undefined"), QStringLiteral("'%1'").arg(folder_text),
                              QStringLiteral("'/etc'")}) {
    SCOPED_TRACE(near.toStdString());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const QString setup = QStringLiteral("const ipc = window.__webshell_ipc; const near = %1;").arg(near);

    // The scope is checked on the exact path written. Staged bytes a refused write leaves are
    // the page's to drop.
    const auto outside = js_await("sfs", setup +
        "const staged = await ipc.stageBytes(new Blob([new Uint8Array(3)]).stream(), 3, near);"
        "try { return await ipc.invokeBytes('plugin:fs|write_file', {path: '/etc/webshell-should-not-exist'}, staged); }"
        "finally { ipc.dropBytes(staged); }");
    expect_refused_outside(outside);

    // Cut short: a socket that closes with bytes sent but no commit, and a commit that claims more
    // bytes than arrived. Neither leaves anything in the folder; a later write still lands.
    const auto cut = js_await("sfs", setup + QStringLiteral(
        "const ws = new WebSocket('%1');"
        "await new Promise((ok, no) => { ws.onopen = ok; ws.onerror = no; });"
        "ws.send(JSON.stringify({op: 'open', upload: 1, near}));"
        "ws.send(new Uint8Array(1 << 20));"
        "ws.send(JSON.stringify({op: 'open', upload: 2, near}));"
        "ws.send(new Uint8Array(100));"
        "const reply = new Promise((ok) => { ws.onmessage = (e) => ok(JSON.parse(e.data)); });"
        "ws.send(JSON.stringify({op: 'commit', upload: 2, size: 200, call: 7, cmd: 'plugin:fs|write_file',"
        "    args: {path: '%2'}}));"
        "const short = await reply;"
        "ws.close();"
        "await new Promise((ok) => { ws.onclose = ok; });"
        "await ipc.invokeBytes('plugin:fs|write_file', {path: '%2.later'},"
        "    await ipc.stageBytes(new Blob([new Uint8Array(5)]).stream(), 5, near));"
        "return short;").arg(address, target));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, (Json{{"call", 7}, {"ok", false},
                          {"value", "byte transfer incomplete: 100 of 200 bytes arrived"}}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"same.bin.later"}));

    // Two writers of one path, their chunks interleaved on one socket and committed together: the
    // file is one of the two bodies, whole, and no part file stays beside it; nothing is named in
    // the folder while the bodies are held.
    const auto both = js_await("sfs", setup + QStringLiteral(
        "const body = (v) => new Blob(Array.from({length: 16}, () => new Uint8Array(256 * 1024).fill(v))).stream();"
        "const [a, b] = await Promise.all([ipc.stageBytes(body(65), undefined, near),"
        "                                  ipc.stageBytes(body(66), undefined, near)]);"
        "window.__held = [a, b];"
        "return a.size + b.size;"));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, 8 * 1024 * 1024) << *both;
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"same.bin.later"}));
    EXPECT_EQ(files_without_a_name_in(folder), near.contains(folder_text) ? 2 : 0);
    const auto written = js_await("sfs", setup + QStringLiteral(
        "const [a, b] = window.__held;"
        "await Promise.all([ipc.invokeBytes('plugin:fs|write_file', {path: '%1'}, a),"
        "                   ipc.invokeBytes('plugin:fs|write_file', {path: '%1'}, b)]);"
        "return 0;").arg(target));
    ASSERT_TRUE(written.has_value());
    std::ifstream in(folder / "same.bin", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size(), 4u * 1024 * 1024);
    EXPECT_TRUE(data[0] == 'A' || data[0] == 'B');
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [&](char c) { return c == data[0]; }));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"same.bin", "same.bin.later"}));
  }

  // Each upload staged on the disk holds a descriptor: a socket stages 16 at most at once, and
  // the uploads beyond them are held in memory and written all the same.
  const auto many = js_await("sfs", QStringLiteral(
      "const ws = new WebSocket('%1');"
      "await new Promise((ok, no) => { ws.onopen = ok; ws.onerror = no; });"
      "for (let upload = 1; upload <= 20; upload++) {"
      "  ws.send(JSON.stringify({op: 'open', upload, near: '%2'}));"
      "  ws.send(new Uint8Array(10).fill(upload));"
      "}"
      "const reply = new Promise((ok) => { ws.onmessage = (e) => ok(JSON.parse(e.data)); });"
      "ws.send(JSON.stringify({op: 'commit', upload: 20, size: 10, call: 3, cmd: 'plugin:fs|write_file',"
      "    args: {path: '%3'}}));"
      "window.__many = ws;"
      "return await reply;").arg(address, folder_text, target));
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(*many, (Json{{"call", 3}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(files_without_a_name_in(folder), 16);
  EXPECT_EQ(std::filesystem::file_size(folder / "same.bin"), 10u);
  (void)js_await("sfs", "window.__many.close();"
                        "await new Promise((ok) => { window.__many.onclose = ok; }); return 0;");
  EXPECT_TRUE(wait_for([&] { return files_without_a_name_in(folder) == 0; }, 5s));
  close_now("sfs");
  std::filesystem::remove_all(folder);
}

// The status line of an exchange whose answer may keep the connection open (an upgrade).
int raw_status(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (!socket.waitForConnected(3000)) return 0;
  socket.write(request);
  QByteArray answer;
  wait_for(
      [&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
      },
      5s);
  const QList<QByteArray> first = answer.left(answer.indexOf("\r\n")).split(' ');
  return first.size() >= 2 ? first[1].toInt() : 0;
}

struct UpgradeCase {
  const char* name;
  const char* token;  // null: this page's token
  const char* origin;  // null: no Origin header
  bool good_host;
  int status;
};

TEST(Bytes, StreamOpensOnlyForOurPageWithItsSecret) {
  open_window(config_for("wsguard"));
  const QUrl endpoint(channel("wsguard")->bytes_endpoint());
  const quint16 port = static_cast<quint16>(endpoint.port());
  const QByteArray token = QUrlQuery(endpoint).queryItemValue(QStringLiteral("token")).toLatin1();
  const UpgradeCase cases[] = {
      {"our page", nullptr, "webshell://localhost", true, 101},
      {"wrong token", "0000000000000000000000000000000000000000000000000000000000000000",
       "webshell://localhost", true, 403},
      {"no token", "", "webshell://localhost", true, 403},
      {"foreign origin", nullptr, "http://example.com", true, 403},
      {"no origin", nullptr, nullptr, true, 403},
      {"foreign host", nullptr, "webshell://localhost", false, 421},
  };
  for (const UpgradeCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray request = "GET /bytes?token=" + (c.token ? QByteArray(c.token) : token) + " HTTP/1.1\r\n";
    request += c.good_host ? "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
                           : "Host: attacker.example:" + QByteArray::number(port) + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (c.origin) request += QByteArray("Origin: ") + c.origin + "\r\n";
    request += "\r\n";
    EXPECT_EQ(raw_status(port, request), c.status);
  }

  // A foreign page cannot open it either: the engine sends the page's true origin.
  const auto foreign = js_await("wsguard", QStringLiteral(
      "const frame = document.createElement('iframe');"
      "frame.srcdoc = '<script>const w = new WebSocket(\"%1\");"
      "w.onopen = () => parent.postMessage(\"opened\", \"*\");"
      "w.onclose = () => parent.postMessage(\"closed\", \"*\");</script>';"
      "frame.sandbox = 'allow-scripts';"
      "const seen = new Promise((ok) => { window.onmessage = (e) => ok(e.data); });"
      "document.body.appendChild(frame);"
      "return await seen;").arg(endpoint.toString().replace(QStringLiteral("http"), QStringLiteral("ws"))));
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(*foreign, "closed");
  close_now("wsguard");
}

// ---- windows and the loop -----------------------------------------------------------------------

TEST(Windows, SettingsAndOperationsTakeEffectAtOnce) {
  WindowConfig config = config_for("ops");
  config.title = "Ops \xE2\x80\xA6";
  config.width = 480;
  config.height = 340;
  config.resizable = false;
  config.decorations = false;
  config.center = true;
  g_window_events.clear();
  open_window(config);
  qt::ShellWindow* w = window("ops");
  ASSERT_NE(w, nullptr);
  auto state = backend(app()).window_state("ops");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->title, "Ops \xE2\x80\xA6");
  EXPECT_EQ(state->inner_width, 480);
  EXPECT_EQ(state->inner_height, 340);
  EXPECT_FALSE(state->decorated);
  EXPECT_FALSE(state->resizable);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(w->windowFlags().testFlag(Qt::FramelessWindowHint), true);

  const auto win = get_window(app(), "ops");
  ASSERT_TRUE(win.has_value());
  ASSERT_TRUE(hide_window(*win).ok());
  EXPECT_FALSE(w->isVisible());
  ASSERT_TRUE(show_window(*win).ok());
  EXPECT_TRUE(w->isVisible());
  ASSERT_TRUE(minimize_window(*win).ok());
  EXPECT_TRUE(backend(app()).window_state("ops")->minimized);
  ASSERT_TRUE(unminimize_window(*win).ok());
  EXPECT_FALSE(backend(app()).window_state("ops")->minimized);
  EXPECT_TRUE(focus_window(*win).ok());
  EXPECT_TRUE(wait_for([] { return saw_event("ops", WindowEventKind::focused); }, 5s))
      << "activation did not reach the window listeners; active: " << w->isActiveWindow();

  WindowConfig sized = config_for("sized");
  sized.min_width = 300;
  sized.min_height = 200;
  sized.visible = false;
  open_window(sized);
  EXPECT_EQ(window("sized")->minimumSize(), QSize(300, 200));
  EXPECT_FALSE(window("sized")->isVisible());
  close_now("sized");
  close_now("ops");
}

// The tray's Open brings a minimized window back as the user left it: maximized stays maximized.
TEST(Windows, UnminimizeKeepsTheStateTheWindowHadBefore) {
  open_window(config_for("wide"));
  qt::ShellWindow* w = window("wide");
  ASSERT_NE(w, nullptr);
  const auto win = get_window(app(), "wide");
  ASSERT_TRUE(win.has_value());
  for (const bool maximized : {true, false}) {
    if (maximized) w->showMaximized();
    else w->showNormal();
    ASSERT_TRUE(wait_for([&] { return w->isMaximized() == maximized; }, 5s));
    ASSERT_TRUE(minimize_window(*win).ok());
    ASSERT_TRUE(backend(app()).window_state("wide")->minimized);
    ASSERT_TRUE(unminimize_window(*win).ok());
    const auto state = backend(app()).window_state("wide");
    EXPECT_FALSE(state->minimized) << "maximized before: " << maximized;
    EXPECT_EQ(state->maximized, maximized);
    EXPECT_TRUE(state->visible);
  }
  close_now("wide");
}

TEST(Windows, CloseButtonAsksTheApplicationFirst) {
  open_window(config_for("keep"));
  open_window(config_for("goes"));
  window("keep")->close();
  window("goes")->close();
  EXPECT_TRUE(wait_for([] { return !get_window(app(), "goes") && !window("goes"); }, 5s));
  // The veto was made inside the close of "keep", before "goes" was asked.
  EXPECT_TRUE(get_window(app(), "keep").has_value());
  ASSERT_NE(window("keep"), nullptr);
  EXPECT_TRUE(window("keep")->isVisible());
  // The vetoed window still works.
  const auto alive = js_await("keep", "return await window.__webshell_ipc.invoke('echo', 'yes');");
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(*alive, "yes");
  // Destroying goes through the backend alone.
  ASSERT_TRUE(backend(app()).destroy_window("keep").ok());
  EXPECT_TRUE(wait_for([] { return !window("keep"); }, 5s));
}

TEST(Loop, PostedTasksRunInOrderFromAnyThread) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  auto seen = std::make_shared<std::vector<std::pair<int, int>>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, seen] {
      for (int i = 0; i < kEach; ++i) post_task(app(), [seen, t, i] { seen->push_back({t, i}); });
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(wait_for([&] { return seen->size() == kThreads * kEach; }, 10s));
  std::vector<int> next(kThreads, 0);
  bool ordered = true;
  for (const auto& [t, i] : *seen) {
    ordered = ordered && next[t] == i;
    next[t] = i + 1;
  }
  EXPECT_TRUE(ordered);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--js-flags=--expose-gc", 1);
  Manifest manifest;
  auto assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{
      {"/index.html", kIndex},
      {"/assets/main.js", "window.__moduleRan = true;"},
      {"/with space.txt", "spaced \xE2\x80\xA6"},
      {"/data.json", "{\"a\":1}"},
      {"/hidden.html",
       "<!doctype html><html><head><meta charset=\"utf-8\"><script>window.__tick_times = [];"
       "setInterval(() => { window.__tick_times.push(performance.now()); }, 200);</script>"
       "</head><body></body></html>"},
      {"/slow.html",
       "<!doctype html><html><head><script src=\"/slow.js\"></script></head><body></body></html>"},
      {"/slow.js", "window.__slow = true;"},
      {"/other.html", "<!doctype html><html><head><title>Other</title></head><body></body></html>"},
      {"/leave.html",
       "<!doctype html><html><head><meta charset=\"utf-8\"><title>Leave</title></head><body>"
       "<p id=\"text\">Some words to select</p><input id=\"field\" value=\"typed\">"
       "<p><a id=\"out\" href=\"https://example.com/followed\">out</a> "
       "<a id=\"ftp\" href=\"ftp://example.com/file\">ftp</a> "
       "<a id=\"file\" href=\"file:///etc/hostname\">file</a> "
       "<a id=\"mail\" href=\"mailto:someone@example.com\">mail</a></p>"
       "<p><button id=\"popup\" onclick=\"window.open('https://example.com/popup')\">popup</button>"
       "<button id=\"own-popup\" onclick=\"window.open('/index.html')\">own</button></p>"
       "<form id=\"form\" action=\"https://example.com/form\" method=\"post\"></form>"
       "<script>window.__keys = [];"
       "document.addEventListener('keydown', e => window.__keys.push(e.key));</script>"
       "</body></html>"},
  });
  g_assets = assets.get();
  manifest.assets = std::move(assets);
  AccessTable table;
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:fs|write_file"}) {
    table.allowed[key] = {local_grant()};
  }
  manifest.access = AccessAuthority(std::move(table), {});
  return run_tests_in_app(argc, argv, std::move(manifest), [](AppBuilder& builder) {
    builder.register_plugin(make_fs_plugin());
    builder.set_command_handler(handle_command);
    builder.add_window_event_listener(keep_windows_labelled_keep);
  });
}

#include "webshell_qt_pages_test.moc"
