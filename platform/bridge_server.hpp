#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "platform/event_channel.hpp"

namespace lumo::platform {

class BridgeCore;

struct BridgeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Called on the server's I/O thread for POST /api/invoke/<command>. It must return at once and call
// `reply` exactly once, from any thread, when the command has ended.
using InvokeHandler =
    std::function<void(std::string command, std::string body, std::function<void(BridgeReply)> reply)>;

struct PageFile {
  std::string content_type;
  std::span<const unsigned char> data;
};

// The page's only way to the backend: HTTP on 127.0.0.1. A page proves it is the launcher's own by
// a session secret in the X-Lumo-Session header, which it gets once for the single-use start ticket
// of the start address (POST /api/session). Cookies are not scoped by port, so none is used.
class BridgeServer {
 public:
  BridgeServer(InvokeHandler invoke, std::map<std::string, PageFile> files,
               std::shared_ptr<EventChannel> events);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds a free port on 127.0.0.1 and starts serving on its own I/O thread.
  std::expected<void, std::string> start();
  // Closes every connection and joins the I/O thread; answers to calls still running are dropped.
  void stop();

  int port() const { return port_; }
  // The address that hands the ticket to a page: http://127.0.0.1:<port>/#ticket=<ticket>. The
  // ticket sits in the fragment, so it never reaches a request line, a log or a Referer.
  std::string start_url() const;
  std::string origin() const;
  // The secret a client shows in X-Lumo-Session; in-process clients (tests, benchmarks) take it here.
  const std::string& session() const { return session_; }

  // Lets a second launcher on the same data folder hand over to this one (request_handover), showing
  // the secret returned here, which this launcher leaves where only that folder's owner can read it.
  // `present` runs on the server's thread and must return at once: true when it brought the window
  // forward; otherwise the second launcher is given a fresh start address to pass on. Before start().
  std::string accept_handovers(std::function<bool()> present);

 private:
  std::string ticket_;
  std::string session_;
  int port_ = 0;
  // Asio stays out of this header, which most of the launcher includes.
  std::unique_ptr<BridgeCore> core_;
};

// What the launcher holding a data folder answered a second one.
struct Handover {
  bool shown = false;  // it brought its window forward
  std::string url;     // otherwise a start address of its page, single-use like the first
};
// Asks the launcher serving on `port` of 127.0.0.1 to come forward; the error says why it did not.
std::expected<Handover, std::string> request_handover(int port, const std::string& secret);

}  // namespace lumo::platform
