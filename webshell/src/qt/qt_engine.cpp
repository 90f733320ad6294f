#include "qt/qt_engine.h"

#include <cstdlib>
#include <string>

#include <QDir>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "core/host.h"
#include "webshell/app.h"

namespace webshell::qt {

namespace {

// Hidden pages keep their timers at full rate: the boot polls while its window is hidden.
constexpr const char* kEngineFlags[] = {
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
};

bool has_flag(const std::string& flags, const std::string& flag) {
  std::size_t at = 0;
  while ((at = flags.find(flag, at)) != std::string::npos) {
    const std::size_t end = at + flag.size();
    const bool starts = at == 0 || flags[at - 1] == ' ';
    const bool ends = end == flags.size() || flags[end] == ' ' || flags[end] == '=';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

QString folder_name_for(const App& app) {
  const auto& identity = manifest(app).settings.identity;
  const std::string& source = identity.product_name.empty() ? identity.identifier
                                                            : identity.product_name;
  QString name;
  for (const QChar c : QString::fromStdString(source).toLower()) {
    if (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.') name.append(c);
  }
  return name.isEmpty() ? QStringLiteral("webshell") : name;
}

}  // namespace

void prepare_engine_process(bool engine_logging) {
  const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = current ? current : "";
  auto add = [&flags](const std::string& flag) {
    if (has_flag(flags, flag)) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  for (const char* flag : kEngineFlags) add(flag);
  // The collector in reach of the pages: the bridge frees the pieces of a body streamed to the
  // shell every few MiB (see its sweepPieces), where the engine would let tens of MiB of them
  // wait. Flags for the engine's script given in the environment are left as they are.
  if (!has_flag(flags, "--js-flags")) add("--js-flags=--expose-gc");
  if (!engine_logging) {
    // Chromium's own lines (GPU start-up errors and the like) mean nothing to a user; a level
    // given in the environment wins.
    if (!has_flag(flags, "--log-level")) add("--log-level=3");
    // The engine's start-up report (its parameters and GL set-up). QT_LOGGING_RULES still
    // overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  }
  // Chromium refuses to start its sandbox as root; only then do we do without it.
  if (detail::runs_as_superuser()) add("--no-sandbox");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));

  static bool registered = false;
  if (registered) return;
  registered = true;
  QWebEngineUrlScheme scheme(app_scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::ViewSourceAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// The pages' frames are composited on the event-loop thread, where the bridge's replies and the
// engine's hand-offs of every request wait their turn. Through a GL that renders in software (a
// virtual display, a machine without a graphics driver) each frame held that thread for
// milliseconds: while a page redrew, a bridge call took 4 ms instead of 0.2 and a loopback fetch
// 40 ms instead of 4. Qt's own software compositing costs a fraction of that there, so it is used
// when the GL is a software one; the environment's own choice of backend stands.
void choose_page_compositing() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
    return;
  }
  QByteArray renderer;
  {
    // A context of its own, gone before the engine starts: the engine's shared one stays untouched.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext probe;
    if (!probe.create() || !probe.makeCurrent(&surface)) return;
    if (const auto* name = probe.functions()->glGetString(GL_RENDERER)) {
      renderer = reinterpret_cast<const char*>(name);
    }
    probe.doneCurrent();
    surface.destroy();
  }
  static constexpr const char* kSoftware[] = {"llvmpipe", "softpipe", "SwiftShader", "Software Rasterizer"};
  for (const char* known : kSoftware) {
    if (renderer.contains(known)) {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
      return;
    }
  }
}

QString profile_folder(const App& app, const std::filesystem::path& configured) {
  if (!configured.empty()) {
    return QDir::cleanPath(QString::fromStdString(configured.string()));
  }
  QString base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && QDir::isAbsolutePath(data)) {
    base = QString::fromLocal8Bit(data);
  } else {
    base = QDir::homePath() + QStringLiteral("/.local/share");
  }
  return QDir::cleanPath(base + u'/' + folder_name_for(app) + QStringLiteral("/webview"));
}

QWebEngineProfile* make_profile(const QString& folder, QObject* parent) {
  QDir().mkpath(folder);
  auto* profile = new QWebEngineProfile(QStringLiteral("webshell"), parent);
  profile->setPersistentStoragePath(folder + QStringLiteral("/storage"));
  profile->setCachePath(folder + QStringLiteral("/cache"));
  // The HTTP cache in memory only: the pages come from our scheme, and what they fetch over HTTP
  // is a loopback service's data. A disk cache wrote every downloaded file a second time (a
  // restore's bodies among them) and kept copies of them in the profile. No cache at all is not
  // an option: with it the engine at times failed every fetch of a page from its very first one.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile->setSpellCheckEnabled(false);

  using S = QWebEngineSettings;
  S* s = profile->settings();
  s->setAttribute(S::JavascriptEnabled, true);
  s->setAttribute(S::LocalStorageEnabled, true);
  s->setAttribute(S::AutoLoadImages, true);
  s->setAttribute(S::JavascriptCanOpenWindows, false);
  s->setAttribute(S::JavascriptCanAccessClipboard, false);
  s->setAttribute(S::JavascriptCanPaste, false);
  s->setAttribute(S::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(S::LocalContentCanAccessFileUrls, false);
  s->setAttribute(S::AllowRunningInsecureContent, false);
  s->setAttribute(S::AllowGeolocationOnInsecureOrigins, false);
  s->setAttribute(S::AllowWindowActivationFromJavaScript, false);
  s->setUnknownUrlSchemePolicy(S::AllowUnknownUrlSchemesFromUserInteraction);
  s->setAttribute(S::ErrorPageEnabled, true);
  s->setAttribute(S::PluginsEnabled, false);
  s->setAttribute(S::PdfViewerEnabled, false);
  s->setAttribute(S::FullScreenSupportEnabled, false);
  s->setAttribute(S::ScreenCaptureEnabled, false);
  s->setAttribute(S::WebGLEnabled, true);
  s->setAttribute(S::Accelerated2dCanvasEnabled, true);
  s->setAttribute(S::HyperlinkAuditingEnabled, false);
  s->setAttribute(S::DnsPrefetchEnabled, false);
  s->setAttribute(S::FocusOnNavigationEnabled, true);
  s->setAttribute(S::PlaybackRequiresUserGesture, true);
  s->setAttribute(S::ShowScrollBars, true);
  // A file dropped on the window must not replace the application page.
  s->setAttribute(S::NavigateOnDropEnabled, false);
  return profile;
}

}  // namespace webshell::qt
