// Drives the real Qt backend from GoogleTest: the tests run inside the application's event
// loop, and wait by spinning nested loops until a condition holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QString>
#include <QVariant>

#include "webshell/app.h"
#include "webshell/backend.h"

class QWebEnginePage;

namespace webshell::qt {
class ShellWindow;
class PageChannel;
}  // namespace webshell::qt

namespace webshell::qt_test {

// Assets from a map of texts; reads are safe from any thread. A key may be held back until
// released, to stand for a slow decode.
class MapAssets : public AssetProvider {
 public:
  explicit MapAssets(const std::map<std::string, std::string>& files)
      : files_(files.begin(), files.end()) {}
  void prepare(App&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

  void hold(std::string key);
  void release();
  int requests(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> files_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, int, std::less<>> requests_;
  std::string held_;
  bool released_ = true;
  mutable std::condition_variable_any released_cv_;
};

// A grant for local pages of every window.
CommandGrant local_grant();

// Builds the application with the real backend and runs every test inside its event loop;
// returns the tests' result. `configure` adds plug-ins and handlers to the builder.
int run_tests_in_app(int argc, char** argv, Manifest manifest,
                     const std::function<void(AppBuilder&)>& configure);
// The same with any body in place of the tests; its result is the program's.
int run_in_app(Manifest manifest, const std::function<void(AppBuilder&)>& configure,
               std::function<int()> body);
App& app();

// Spins the event loop until `done` holds or the time is up; gives whether it held.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void spin(std::chrono::milliseconds time);

qt::ShellWindow* window(const std::string& label);
QWebEnginePage* page(const std::string& label);
qt::PageChannel* channel(const std::string& label);

// Runs a script in the page and gives its value (none when the time is up).
std::optional<QVariant> js(const std::string& label, const QString& script,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Polls a page expression until it is true.
bool wait_js(const std::string& label, const QString& expression,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Runs the body of an async function in the page and gives the JSON of what it returns, or
// {"error": text} when it throws; none when the time is up.
std::optional<Json> js_await(const std::string& label, const QString& body,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Waits until the page has loaded and its bridge is connected.
bool wait_page_ready(const std::string& label);

// Messages the backend sends to a page, as recorded from the channel object.
class PageMessages {
 public:
  explicit PageMessages(const std::string& label);
  ~PageMessages();
  PageMessages(const PageMessages&) = delete;
  PageMessages& operator=(const PageMessages&) = delete;
  const std::vector<Json>& all() const { return *messages_; }
  int replies_to(double id) const;
  int handler_deliveries() const;

 private:
  std::shared_ptr<std::vector<Json>> messages_ = std::make_shared<std::vector<Json>>();
  QMetaObject::Connection connection_;
};

}  // namespace webshell::qt_test
