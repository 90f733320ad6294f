// A loopback HTTP endpoint that takes the byte payloads of page calls (file writes), so that
// large bodies never cross the web channel as JSON: a whole buffer as a POST, or a body streamed
// over a WebSocket while it arrives (qt_bytes_stream.h), kept in memory or on the disk it is bound
// for. Each page has a secret token; only our own origin may call or open a socket, on our own
// host and port.
//
// Sockets are served on a thread of their own: the event-loop thread is also the web engine's
// browser thread, and reading 100 MB there slows the upload itself down several times.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QString>

#include "qt/bytes_uploads.h"
#include "webshell/app.h"

class QThread;

namespace webshell::qt {

class EndpointListener;

// How answers and calls find the endpoint's parts; cleared when the endpoint goes, so that a
// late answer is dropped.
struct EndpointRoute {
  std::mutex mutex;
  EndpointListener* listener = nullptr;
  class BytesEndpoint* endpoint = nullptr;
};

class BytesEndpoint {
 public:
  // Called on the event-loop thread with the label of the page whose token came with the call.
  using Dispatch = std::function<void(const std::string& page, std::string cmd, Json args,
                                      Payload bytes, Command::Responder respond)>;
  // Called on the endpoint's own thread when a page streams a body to be written below `folder`:
  // a file without a name there to take it as it arrives, or none to keep it in memory.
  using DiskStager = Uploads::DiskStager;

  // `held_limit`: what one page's socket may hold in memory at once (see Uploads::max_held).
  explicit BytesEndpoint(Dispatch dispatch, DiskStager stager = {},
                         std::uint64_t held_limit = Uploads::max_held);
  ~BytesEndpoint();
  BytesEndpoint(const BytesEndpoint&) = delete;
  BytesEndpoint& operator=(const BytesEndpoint&) = delete;

  // Listens on 127.0.0.1 at a port the system picks.
  bool start();
  quint16 port() const { return port_; }
  // The address a page posts to; its token rides in the query.
  QString address_for(const QString& token) const;

  void add_token(const QString& token, const std::string& page);
  void forget_page(const std::string& page);
  // The page of a token; every known token is compared in full.
  std::optional<std::string> page_of(const QString& token) const;

  static QString new_token();
  static bool same_secret(const QString& a, const QString& b);

 private:
  friend class EndpointListener;

  friend class BytesConnection;

  Dispatch dispatch_;
  DiskStager stager_;
  std::uint64_t held_limit_;
  mutable std::mutex tokens_mutex_;
  std::map<QString, std::string> tokens_;
  quint16 port_ = 0;
  QThread* thread_ = nullptr;
  EndpointListener* listener_ = nullptr;  // lives on `thread_`
  std::shared_ptr<EndpointRoute> route_ = std::make_shared<EndpointRoute>();
};

}  // namespace webshell::qt
