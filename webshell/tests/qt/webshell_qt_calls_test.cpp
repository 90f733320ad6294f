// Page calls in the real web engine that the bridge must still answer: texts that are not valid
// Unicode, and the application's own commands from a page of another origin.
#include <map>

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebEnginePage>

#include "qt_test_support.h"

using namespace std::chrono_literals;
using namespace webshell;
using namespace webshell::qt_test;

namespace {

constexpr char kIndex[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Index</title></head>"
    "<body></body></html>";

int g_handled = 0;  // calls that reached the application's handler

bool handle_command(Command command) {
  if (command.name() != "log" && command.name() != "echo") return false;
  ++g_handled;
  auto line = read_command_arg(command, "line");
  reply_command(command, line ? Outcome::success() : Outcome::failure(line.error().message));
  return true;
}

WindowConfig config_for(const std::string& label) {
  WindowConfig config;
  config.label = label;
  config.page = "index.html";
  config.width = 640;
  config.height = 480;
  return config;
}

void open_window(const std::string& label) {
  auto made = create_window(app(), config_for(label));
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(wait_page_ready(label)) << "page of " << label << " not ready";
}

void close_now(const std::string& label) {
  if (auto w = get_window(app(), label)) {
    (void)close_window(*w);
    wait_for([&] { return !get_window(app(), label); }, 5s);
  }
}

// A text cut inside a UTF-16 pair (JSON.stringify writes the lone half as "\udXXX") still gets
// its call answered, once, by every kind of command.
TEST(Calls, HoldingUnpairedSurrogatesAreAnsweredOnce) {
  open_window("surrogates");
  PageMessages messages("surrogates");
  g_handled = 0;
  const auto answers = js_await("surrogates",
      "const ipc = window.__webshell_ipc;"
      "const cut = ('Boot: ' + '\\u{1F600}'.repeat(100)).slice(0, 161);"
      "const calls = [ipc.invoke('log', {line: cut}),"
      "  ipc.invoke('plugin:fs|stat', {path: '/tmp/a\\ud800'}),"
      "  ipc.invoke('plugin:path|join', {paths: ['a', '\\udc00\\ud83d']}),"
      "  ipc.invoke('nothing', {line: '\\ud800'}),"
      "  ipc.invoke('lo\\ud800g', {})];"
      "return await Promise.all(calls.map(p => p.then(v => ({value: v}), e => ({error: e}))));");
  ASSERT_TRUE(answers.has_value()) << "a call was left unanswered";
  const std::string at = " surrogate in hex escape at line 1 column ";
  const std::vector<std::string> starts = {
      "invalid args `line` for command `log`: lone leading" + at,
      "invalid args `path` for command `plugin:fs|stat`: lone leading" + at,
      "invalid args `paths` for command `plugin:path|join`: lone trailing" + at,
      "Command nothing not found",
      "invalid IPC message: `cmd` is unreadable: lone leading" + at,
  };
  ASSERT_EQ(answers->size(), starts.size()) << *answers;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const Json& answer = (*answers)[i];
    ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << answer;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(starts[i])) << answer;
  }
  // Replies go out while the call is handled, so every one has been sent by now.
  std::map<double, int> replies;
  for (const Json& m : messages.all()) {
    if (m.value("kind", "") == "reply") ++replies[m["id"].get<double>()];
  }
  EXPECT_EQ(replies.size(), starts.size());
  for (const auto& [id, count] : replies) EXPECT_EQ(count, 1) << id;
  close_now("surrogates");
}

// Serves one page of another origin to whoever asks.
class ForeignSite {
 public:
  ForeignSite() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        const QByteArray body =
            "<!doctype html><html><head><title>Foreign</title></head><body></body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }

 private:
  QTcpServer server_;
};

// A page of another origin in one of our windows never reaches the application's own commands:
// a window may keep such a page out altogether; a page that gets in has the bridge, and is refused.
TEST(Calls, OwnCommandsAreRefusedToPagesOfAnotherOrigin) {
  ForeignSite site;
  open_window("foreign");
  QWebEnginePage* page = qt_test::page("foreign");
  int finished = 0;
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [&finished](bool) { ++finished; });
  page->load(site.url());
  ASSERT_TRUE(wait_for([&] { return finished > 0; }, 15s)) << "the load neither finished nor failed";
  const auto title = js("foreign", QStringLiteral("document.title"));
  ASSERT_TRUE(title.has_value());
  if (title->toString() != QStringLiteral("Foreign")) {
    // Kept out by the window: still our own page.
    EXPECT_EQ(page->url().scheme(), QStringLiteral("webshell"));
    close_now("foreign");
    return;
  }
  ASSERT_TRUE(wait_js("foreign", "window.__webshell_ipc"));
  g_handled = 0;
  const auto refused = js_await("foreign", "const ipc = window.__webshell_ipc; const r = [];"
      "for (const c of ['echo', 'log', 'nothing']) {"
      "  try { await ipc.invoke(c, {line: 'x'}); r.push('ran ' + c); } catch (e) { r.push(e); } }"
      "return r;");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (Json{"Command echo not allowed by ACL", "Command log not allowed by ACL",
                            "Command nothing not allowed by ACL"}));
  EXPECT_EQ(g_handled, 0) << "the handler must not see the calls";
  close_now("foreign");
}

}  // namespace

int main(int argc, char** argv) {
  Manifest manifest;
  manifest.assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{{"/index.html", kIndex}});
  AccessTable table;
  for (const char* key : {"plugin:fs|stat", "plugin:path|join"}) table.allowed[key] = {local_grant()};
  manifest.access = AccessAuthority(std::move(table), {});
  return run_tests_in_app(argc, argv, std::move(manifest), [](AppBuilder& builder) {
    builder.register_plugin(make_fs_plugin());
    builder.set_command_handler(handle_command);
  });
}
