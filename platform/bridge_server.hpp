#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dialogs.hpp"
#include "platform/event_channel.hpp"

namespace httplib {
class Server;
}

namespace lumo::platform {

struct BridgeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Called on a server thread for POST /api/invoke/<command>; may block until the command ends.
using InvokeHandler = std::function<BridgeReply(const std::string& command, const std::string& body)>;

struct PageFile {
  std::string content_type;
  std::span<const unsigned char> data;
};

// The page's only way to the backend: HTTP on 127.0.0.1 with a per-process token cookie.
class BridgeServer {
 public:
  BridgeServer(InvokeHandler invoke, std::map<std::string, PageFile> files,
               std::shared_ptr<EventChannel> events);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds a free port on 127.0.0.1 and starts serving on its own threads.
  std::expected<void, std::string> start();
  void stop();

  void set_dialogs(std::shared_ptr<DialogProvider> dialogs);

  int port() const { return port_; }
  // The address that hands the token to a page: http://127.0.0.1:<port>/?token=<token>
  std::string start_url() const;
  std::string origin() const;
  const std::string& token() const { return token_; }

 private:
  void install_routes();
  std::shared_ptr<DialogProvider> dialogs() const;

  InvokeHandler invoke_;
  std::map<std::string, PageFile> files_;
  std::shared_ptr<EventChannel> events_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string token_;
  int port_ = 0;
  mutable std::mutex dialogs_mutex_;
  std::shared_ptr<DialogProvider> dialogs_;
};

}  // namespace lumo::platform
