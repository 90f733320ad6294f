#include "qt_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "qt/qt_channel.h"
#include "qt/qt_window.h"
#include "webshell/qt_platform.h"

namespace webshell::qt_test {

namespace {

App* g_app = nullptr;
int g_result = 1;
std::function<int()> g_body;

Status run_body_hook(App& a) {
  // After the set-up hook has returned, so that the body sees a running application.
  post_task(a, [] {
    g_result = g_body();
    exit_application(*g_app, 0);
  });
  return {};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MapAssets::get(std::string_view key) const {
  std::unique_lock lock(mutex_);
  ++requests_[std::string(key)];
  if (!released_ && key == held_) released_cv_.wait(lock, [this] { return released_; });
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
}

void MapAssets::hold(std::string key) {
  std::lock_guard lock(mutex_);
  held_ = std::move(key);
  released_ = false;
}

void MapAssets::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

int MapAssets::requests(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(key);
  return found == requests_.end() ? 0 : found->second;
}

CommandGrant local_grant() {
  CommandGrant grant;
  grant.origin = Origin{true, ""};
  grant.windows = {"*"};
  grant.webviews = {"*"};
  return grant;
}

int run_tests_in_app(int argc, char** argv, Manifest manifest,
                     const std::function<void(AppBuilder&)>& configure) {
  ::testing::InitGoogleTest(&argc, argv);
  return run_in_app(std::move(manifest), configure, [] { return RUN_ALL_TESTS(); });
}

int run_in_app(Manifest manifest, const std::function<void(AppBuilder&)>& configure,
               std::function<int()> body) {
  g_body = std::move(body);
  // A folder of the test's own unless one is given (a test that restarts reuses its folder).
  QtSettings desktop;
  std::filesystem::path profile;
  if (const char* given = std::getenv("WEBSHELL_TEST_PROFILE_DIR"); given && *given) {
    desktop.profile_folder = given;
  } else {
    char pattern[] = "/tmp/webshell-qt-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    profile = pattern;
    desktop.profile_folder = profile;
  }
  if (manifest.settings.identity.product_name.empty()) {
    manifest.settings.identity.product_name = "Webshell Test";
  }
  AppBuilder builder = new_app_builder();
  configure(builder);
  builder.set_setup_hook(run_body_hook);
  auto built = build_application(std::move(builder), std::move(manifest),
                                 make_qt_backend(desktop));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().message.c_str());
    return 1;
  }
  std::unique_ptr<App> application = std::move(built).value();
  g_app = application.get();
  const RunOutcome outcome = run_application(*application, nullptr);
  if (outcome.setup_failure) std::fprintf(stderr, "%s\n", outcome.setup_failure->c_str());
  g_app = nullptr;
  application.reset();
  if (!profile.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
  }
  return outcome.setup_failure ? 1 : g_result;
}

App& app() { return *g_app; }

// A plain event loop that sleeps only until the next event: QTest::qWaitFor sleeps 10 ms between
// rounds, which made every awaited page call look 10 ms slower than it is.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QTimer wake;  // the condition may turn true without an event of its own
  wake.start(5);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    // The overload with a time limit never waits; this one returns after the next event.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Objects that went with deleteLater, as the outer loop would have deleted them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

void spin(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

qt::ShellWindow* window(const std::string& label) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* shell = qobject_cast<qt::ShellWindow*>(widget);
    if (shell && shell->label() == label) return shell;
  }
  return nullptr;
}

QWebEnginePage* page(const std::string& label) {
  qt::ShellWindow* shell = window(label);
  return shell ? shell->page() : nullptr;
}

qt::PageChannel* channel(const std::string& label) {
  QWebEnginePage* p = page(label);
  return p ? p->findChild<qt::PageChannel*>() : nullptr;
}

std::optional<QVariant> js(const std::string& label, const QString& script,
                           std::chrono::milliseconds timeout) {
  QWebEnginePage* p = page(label);
  if (!p) return std::nullopt;
  auto result = std::make_shared<std::optional<QVariant>>();
  p->runJavaScript(script, QWebEngineScript::MainWorld,
                   [result](const QVariant& value) { *result = value; });
  if (!wait_for([&] { return result->has_value(); }, timeout)) return std::nullopt;
  return *result;
}

bool wait_js(const std::string& label, const QString& expression,
             std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const auto value = js(label, QStringLiteral("!!(%1)").arg(expression), std::chrono::seconds(5));
    if (value && value->toBool()) return true;
    spin(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<Json> js_await(const std::string& label, const QString& body,
                             std::chrono::milliseconds timeout) {
  static int counter = 0;
  const QString slot = QStringLiteral("__test_result_%1").arg(++counter);
  const QString script = QStringLiteral(
      "(async () => { %1 })().then("
      "v => { window.%2 = JSON.stringify({value: v === undefined ? null : v}); },"
      "e => { window.%2 = JSON.stringify({error: e instanceof Error ? e.message : e}); });"
      "true;").arg(body, slot);
  if (!js(label, script)) return std::nullopt;
  if (!wait_js(label, QStringLiteral("window.%1 !== undefined").arg(slot), timeout)) return std::nullopt;
  const auto text = js(label, QStringLiteral("window.%1").arg(slot));
  if (!text) return std::nullopt;
  Json result = Json::parse(text->toString().toStdString(), nullptr, false);
  if (!result.is_object()) return std::nullopt;
  if (result.contains("error")) return Json{{"error", result["error"]}};
  return result["value"];
}

bool wait_page_ready(const std::string& label) {
  return wait_js(label,
                 QStringLiteral("document.readyState === 'complete' && window.__webshell_ipc"));
}

PageMessages::PageMessages(const std::string& label) {
  qt::PageChannel* object = channel(label);
  if (!object) return;
  connection_ = QObject::connect(object, &qt::PageChannel::message, object,
                                 [messages = messages_](const QString& text) {
                                   messages->push_back(Json::parse(text.toStdString(), nullptr, false));
                                 });
}

PageMessages::~PageMessages() { QObject::disconnect(connection_); }

int PageMessages::replies_to(double id) const {
  int n = 0;
  for (const Json& m : *messages_) {
    if (m.is_object() && m.value("kind", "") == "reply" && m.value("id", -1.0) == id) ++n;
  }
  return n;
}

int PageMessages::handler_deliveries() const {
  int n = 0;
  for (const Json& m : *messages_) {
    if (m.is_object() && m.value("kind", "") == "handler") ++n;
  }
  return n;
}

}  // namespace webshell::qt_test
