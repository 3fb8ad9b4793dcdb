#include "platform/bridge_server.hpp"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/debug.hpp"
#include "platform/random.hpp"

namespace lumo::platform {

namespace {

constexpr const char* kCookieName = "lumo_token";
constexpr auto kHeartbeat = std::chrono::seconds(15);

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

void fail(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(json_string(message), "application/json");
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  auto header = req.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
  }
  return {};
}

std::expected<nlohmann::json, std::string> parse_object(const std::string& body) {
  auto j = nlohmann::json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return std::unexpected(std::string("The request body must be a JSON object."));
  }
  return j;
}

}  // namespace

BridgeServer::BridgeServer(InvokeHandler invoke, std::map<std::string, PageFile> files,
                           std::shared_ptr<EventChannel> events)
    : invoke_(std::move(invoke)),
      files_(std::move(files)),
      events_(std::move(events)),
      server_(std::make_unique<httplib::Server>()),
      token_(random_hex(32)),
      dialogs_(std::make_shared<NoDialogs>()) {}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::set_dialogs(std::shared_ptr<DialogProvider> dialogs) {
  std::lock_guard lock(dialogs_mutex_);
  dialogs_ = std::move(dialogs);
}

std::shared_ptr<DialogProvider> BridgeServer::dialogs() const {
  std::lock_guard lock(dialogs_mutex_);
  return dialogs_;
}

std::string BridgeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string BridgeServer::start_url() const { return origin() + "/?token=" + token_; }

std::expected<void, std::string> BridgeServer::start() {
  install_routes();
  // Each open event stream holds a server thread, so keep plenty for calls.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_payload_max_length(16 * 1024 * 1024);
  server_->set_keep_alive_max_count(1000);
  // Small answers must not wait for delayed acknowledgements.
  server_->set_tcp_nodelay(true);
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("Could not open the launcher's local port."));
  port_ = port;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  debug_log("bridge: listening on " + origin());
  return {};
}

void BridgeServer::stop() {
  if (events_) events_->close();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void BridgeServer::install_routes() {
  auto& svr = *server_;

  // Only the launcher's own address may be named: this refuses DNS-rebinding pages.
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string own_host = "127.0.0.1:" + std::to_string(port_);
    if (req.get_header_value("Host") != own_host) {
      fail(res, 403, "Refused: the request does not name the launcher's own address.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0) {
      if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) {
        fail(res, 403, "Refused: the request comes from a foreign page.");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!secrets_equal(cookie_value(req, kCookieName), token_)) {
        fail(res, 403, "Refused: the request does not come from the launcher window.");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Failures httplib answers itself (malformed requests) still carry a message string.
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(json_string("The request could not be read (HTTP " + std::to_string(res.status) + ")."),
                      "application/json");
    }
  });

  svr.Post(R"(/api/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    if (debug_enabled()) debug_log("bridge: call " + req.matches[1].str());
    BridgeReply reply = invoke_(req.matches[1].str(), req.body);
    res.status = reply.status;
    res.set_content(std::move(reply.body), reply.content_type);
  });

  svr.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = events_->subscribe();
    debug_log("events: subscriber connected");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          auto ev = sub->next(std::chrono::duration_cast<std::chrono::milliseconds>(kHeartbeat));
          if (!ev) {
            if (sub->closed()) {
              sink.done();
              return true;
            }
            static constexpr char ping[] = ": keep-alive\n\n";
            return sink.write(ping, sizeof ping - 1);
          }
          std::string frame = "event: " + ev->name + "\ndata: " + ev->payload_json + "\n\n";
          return sink.write(frame.data(), frame.size());
        },
        [this, sub](bool) { events_->unsubscribe(sub); });
  });

  svr.Post(R"(/api/dialog/(message|confirm|open_file|pick_folder))",
           [this](const httplib::Request& req, httplib::Response& res) {
             auto args = parse_object(req.body);
             if (!args) return fail(res, 400, args.error());
             auto provider = dialogs();
             const std::string kind = req.matches[1].str();
             auto text = args->value("text", std::string());
             if (kind == "message") {
               auto r = provider->message(text);
               if (!r) return fail(res, 500, r.error());
               return res.set_content("null", "application/json");
             }
             if (kind == "confirm") {
               auto r = provider->confirm(text);
               if (!r) return fail(res, 500, r.error());
               return res.set_content(*r ? "true" : "false", "application/json");
             }
             std::expected<std::optional<std::filesystem::path>, std::string> chosen;
             if (kind == "open_file") {
               std::vector<FileFilter> filters;
               if (auto it = args->find("filters"); it != args->end() && it->is_array()) {
                 for (const auto& f : *it) {
                   if (!f.is_object()) continue;
                   FileFilter filter{f.value("name", std::string()), {}};
                   if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
                     for (const auto& e : *ex) {
                       if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                     }
                   }
                   filters.push_back(std::move(filter));
                 }
               }
               chosen = provider->open_file(filters);
             } else {
               chosen = provider->pick_folder();
             }
             if (!chosen) return fail(res, 500, chosen.error());
             res.set_content(*chosen ? json_string((*chosen)->string()) : std::string("null"),
                             "application/json");
           });

  svr.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" && req.has_param("token")) {
      if (!secrets_equal(req.get_param_value("token"), token_)) {
        return fail(res, 403, "Refused: the launch token is not valid.");
      }
      res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token_ +
                                       "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return;
    }
    std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
    auto it = files_.find(name);
    if (it == files_.end()) return fail(res, 404, "Not found.");
    res.set_content(reinterpret_cast<const char*>(it->second.data.data()), it->second.data.size(),
                    it->second.content_type);
  });
}

}  // namespace lumo::platform
