#include "platform/bridge_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/debug.hpp"
#include "platform/random.hpp"

namespace lumo::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// The page's requests carry well under 2 KiB of request line and headers; 16 KiB leaves room for
// long cookies and still keeps what one socket can make us hold small.
constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
// Far above any command's argument object (settings and control maps are a few KiB).
constexpr std::uint64_t kMaxBodyBytes = 16 * 1024 * 1024;
// Unparsed input held per connection: the parser takes body bytes out as they come, so only a head
// or a chunk header ever waits here, and a line that never ends cannot grow past it.
constexpr std::size_t kReadBufferBytes = kMaxHeadBytes + 64 * 1024;
// Real argument objects nest a handful of levels; parsing cost grows with depth, so deeper is refused
// by a scan before anything parses the body.
constexpr std::size_t kMaxJsonDepth = 256;
// A page on the same machine sends a whole request in well under a second.
constexpr auto kRequestTimeout = 10s;
// Idle keep-alive connections are closed after this; the page simply opens a new one.
constexpr auto kIdleTimeout = 30s;
// A peer that has not taken an answer or an event frame in this time has stopped reading.
constexpr auto kWriteTimeout = 30s;
// After a refusal the rest of what the client sends is read and dropped this long, so it sees the
// answer instead of a reset.
constexpr auto kLingerTime = 2s;
// The page needs a few connections before its cookie is set; more than this without the token is a
// flood, and the oldest of them is closed so that descriptors stay free for the page.
constexpr std::size_t kMaxUnauthenticated = 128;
// Out of descriptors, accepting again at once would only spin on the same failure.
constexpr auto kAcceptRetry = 100ms;
// Proxies and browsers drop event streams that stay silent for long.
constexpr auto kHeartbeat = 15s;

constexpr std::string_view kCookieName = "lumo_token";

constexpr std::string_view kForeignHost = "Refused: the request does not name the launcher's own address.";
constexpr std::string_view kForeignPage = "Refused: the request comes from a foreign page.";
constexpr std::string_view kNotWindow = "Refused: the request does not come from the launcher window.";
constexpr std::string_view kBadToken = "Refused: the launch token is not valid.";
constexpr std::string_view kNotFound = "Not found.";
constexpr std::string_view kUnreadable = "The request could not be read.";
constexpr std::string_view kNotStarted = "The launcher could not start the command.";

std::string head_too_large() {
  return "The request's headers are larger than the launcher accepts (" + std::to_string(kMaxHeadBytes / 1024) +
         " KiB).";
}
std::string body_too_large() {
  return "The request body is larger than the launcher accepts (" + std::to_string(kMaxBodyBytes >> 20) + " MiB).";
}
std::string too_deep(std::string_view command) {
  return "The arguments for command `" + std::string(command) + "` nest deeper than " +
         std::to_string(kMaxJsonDepth) + " levels.";
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string_view cookie_value(std::string_view header, std::string_view name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a malformed escape stays as it was. Form-style '+' only in query values.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = part.find('=');
    if (percent_decode(part.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true);
    }
  }
  return std::nullopt;
}

// True when arrays and objects nest deeper than `limit`; brackets inside strings do not count.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Children the launcher starts (the game, the builder) must not inherit the bridge's sockets.
void close_on_exec(tcp::socket::native_handle_type socket) {
#ifdef _WIN32
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC);
#endif
}

bool is_http_error(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category();
}

std::string chunk(std::string_view data) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(data);
  out.append("\r\n");
  return out;
}

// Other threads hand work to the I/O thread through this, and only while that thread runs.
class Poster {
 public:
  explicit Poster(asio::io_context& ioc) : ioc_(&ioc) {}
  template <class F>
  void post(F&& fn) {
    std::lock_guard lock(mutex_);
    if (ioc_ != nullptr) asio::post(*ioc_, std::forward<F>(fn));
  }
  void close() {
    std::lock_guard lock(mutex_);
    ioc_ = nullptr;
  }

 private:
  std::mutex mutex_;  // guards ioc_
  asio::io_context* ioc_;
};

class Session;

}  // namespace

// Everything below runs on the one I/O thread unless it says otherwise, so connection state needs
// no locks; only replies and event wake-ups arrive from other threads, through the Poster.
class BridgeCore {
 public:
  BridgeCore(const std::string& token, InvokeHandler invoke, std::map<std::string, PageFile> files,
             std::shared_ptr<EventChannel> events)
      : token_(token), invoke_(std::move(invoke)), files_(std::move(files)), events_(std::move(events)) {}

  std::expected<int, std::string> start();
  // Any thread but the I/O thread.
  void stop();

  // Used by sessions.
  void accept();
  void admit(Session& s);
  void leave_unauthenticated(Session& s);
  void call(std::shared_ptr<Session> s, std::string command, std::string body);
  void deliver(std::uint64_t id, BridgeReply reply);

  const std::string& token_;
  std::string own_host_, origin_;
  InvokeHandler invoke_;
  std::map<std::string, PageFile> files_;
  std::shared_ptr<EventChannel> events_;

  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer accept_retry_{ioc_};
  std::shared_ptr<Poster> poster_ = std::make_shared<Poster>(ioc_);
  std::thread thread_;
  bool stopping_ = false;
  // Bytes nobody reads (the rest of a refused request, anything sent up an event stream) land here.
  std::array<char, 16 * 1024> discard_{};
  std::unordered_set<Session*> sessions_;
  std::list<Session*> unauthenticated_;  // oldest first
  // Sessions whose command is running, by call; kept alive here rather than by the command.
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> waiting_;
  std::uint64_t next_call_ = 0;
};

namespace {

// One client connection: requests one after another, or one event stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BridgeCore& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), deadline_(server.ioc_), heartbeat_(server.ioc_),
        buffer_(kReadBufferBytes) {
    server_.sessions_.insert(this);
  }
  ~Session() {
    close();
    server_.sessions_.erase(this);
  }

  void start() { wait_for_request(); }
  void close();
  void answer_call(BridgeReply reply);
  void pump();

  bool unauthenticated = false;
  std::list<Session*>::iterator unauthenticated_at;

 private:
  void arm(std::chrono::steady_clock::duration after);
  void disarm();
  void wait_for_request();
  void read_head();
  void on_head(error_code ec);
  void read_body();
  void on_body(error_code ec);
  void read_failed(error_code ec);
  void hand_over(std::string_view token);
  void serve_file(const std::string& path);
  void refuse(http::status status, std::string_view message);
  void answer(http::status status, std::string body, bool keep_open);
  template <class Body>
  void send(http::response<Body> res, bool keep_open);
  void linger();
  void drain();
  void start_stream();
  void watch_for_close();
  void write_out(std::string bytes);
  void restart_heartbeat();

  BridgeCore& server_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::uint64_t deadline_round_ = 0;
  asio::steady_timer heartbeat_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  std::string command_;
  bool closed_ = false;
  // Event stream state.
  std::shared_ptr<EventSubscription> sub_;
  bool chunked_ = true;
  bool writing_ = false;
  std::string out_;
};

void Session::close() {
  if (closed_) return;
  closed_ = true;
  deadline_.cancel();
  heartbeat_.cancel();
  error_code ignored;
  socket_.close(ignored);
  if (sub_) {
    server_.events_->unsubscribe(sub_);
    sub_.reset();
    debug_log("bridge: event stream closed");
  }
  server_.leave_unauthenticated(*this);
}

void Session::arm(std::chrono::steady_clock::duration after) {
  // The round number tells a stale expiry (already queued when re-armed) from the current one.
  std::uint64_t round = ++deadline_round_;
  deadline_.expires_after(after);
  deadline_.async_wait([weak = weak_from_this(), round](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->deadline_round_ != round) return;
    debug_log("bridge: connection timed out");
    self->close();
  });
}

void Session::disarm() {
  ++deadline_round_;
  deadline_.cancel();
}

void Session::wait_for_request() {
  if (closed_) return;
  if (buffer_.size() > 0) return read_head();
  arm(kIdleTimeout);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec) return self->close();
    self->read_head();
  });
}

void Session::read_head() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  parser_->body_limit(kMaxBodyBytes);
  version_ = 11;
  arm(kRequestTimeout);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
}

void Session::read_failed(error_code ec) {
  if (closed_) return;
  if (!is_http_error(ec) || ec == http::error::end_of_stream) return close();
  if (debug_enabled()) debug_log("bridge: unreadable request: " + ec.message());
  if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !parser_->is_header_done())) {
    return refuse(http::status::request_header_fields_too_large, head_too_large());
  }
  if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, body_too_large());
  refuse(http::status::bad_request, kUnreadable);
}

void Session::on_head(error_code ec) {
  if (ec) return read_failed(ec);
  const auto& req = parser_->get();
  version_ = req.version();
  keep_alive_ = req.keep_alive();

  std::string_view target = req.target();
  auto qmark = target.find('?');
  std::string path = percent_decode(target.substr(0, qmark), false);
  std::string_view query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
  std::optional<std::string> start_token = path == "/" ? query_param(query, "token") : std::nullopt;
  const bool api = path.starts_with("/api/");

  // Only the launcher's own address may be named: this refuses DNS-rebinding pages.
  if (req[http::field::host] != server_.own_host_) return refuse(http::status::forbidden, kForeignHost);
  if (api || start_token) {
    // Browsers send no Origin on a plain GET from another page (an <img> on another local port), but
    // they do say where the request comes from; the window opening the start address says "none".
    auto site = req.find("Sec-Fetch-Site");
    if (site != req.end() && site->value() != "same-origin" && !(start_token && site->value() == "none")) {
      return refuse(http::status::forbidden, kForeignPage);
    }
  }
  const bool has_token =
      secrets_equal(std::string(cookie_value(req[http::field::cookie], kCookieName)), server_.token_);
  if (api) {
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && origin->value() != server_.origin_) return refuse(http::status::forbidden, kForeignPage);
    if (!has_token) return refuse(http::status::forbidden, kNotWindow);
  }
  if (has_token) server_.leave_unauthenticated(*this);

  if (req.method() == http::verb::post && path.starts_with("/api/invoke/")) {
    command_ = path.substr(std::string_view("/api/invoke/").size());
    return read_body();
  }
  // A body nobody reads would be taken for the next request.
  if (!parser_->is_done()) keep_alive_ = false;
  if (req.method() == http::verb::get && path == "/api/events") return start_stream();
  if (req.method() == http::verb::get && start_token) return hand_over(*start_token);
  if (req.method() == http::verb::get && !api) return serve_file(path);
  answer(http::status::not_found, json_string(kNotFound), keep_alive_);
}

void Session::read_body() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // A declared length is reserved by the parser; a chunked body of unknown size would otherwise
  // grow by copies that briefly hold it one and a half times. Untouched pages cost nothing.
  if (parser_->chunked()) parser_->get().body().reserve(kMaxBodyBytes);
  auto read = [self = shared_from_this()] {
    http::async_read(self->socket_, self->buffer_, *self->parser_,
                     [self](error_code ec, std::size_t) { self->on_body(ec); });
  };
  // Clients that ask first (curl does above 1 MiB) would otherwise wait a second before sending.
  if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
    return asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this(), read](error_code ec, std::size_t) {
                               if (ec) return self->close();
                               read();
                             });
  }
  read();
}

void Session::on_body(error_code ec) {
  if (ec) return read_failed(ec);
  disarm();
  std::string body = std::move(parser_->get().body());
  parser_.reset();
  if (nests_deeper_than(body, kMaxJsonDepth)) return refuse(http::status::bad_request, too_deep(command_));
  if (debug_enabled()) debug_log("bridge: call " + command_);
  server_.call(shared_from_this(), std::move(command_), std::move(body));
}

void Session::answer_call(BridgeReply reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version_};
  res.set(http::field::content_type, reply.content_type);
  res.body() = std::move(reply.body);
  send(std::move(res), keep_alive_);
}

void Session::hand_over(std::string_view token) {
  if (!secrets_equal(std::string(token), server_.token_)) return refuse(http::status::forbidden, kBadToken);
  server_.leave_unauthenticated(*this);
  http::response<http::empty_body> res{http::status::see_other, version_};
  res.set(http::field::set_cookie,
          std::string(kCookieName) + "=" + server_.token_ + "; Path=/; HttpOnly; SameSite=Strict");
  res.set(http::field::location, "/");
  send(std::move(res), keep_alive_);
}

void Session::serve_file(const std::string& path) {
  auto it = server_.files_.find(path == "/" ? std::string("index.html") : path.substr(1));
  if (it == server_.files_.end()) return answer(http::status::not_found, json_string(kNotFound), keep_alive_);
  const auto& data = it->second.data;
  http::response<http::span_body<const char>> res{http::status::ok, version_};
  res.set(http::field::content_type, it->second.content_type);
  res.body() = {reinterpret_cast<const char*>(data.data()), data.size()};
  send(std::move(res), keep_alive_);
}

void Session::refuse(http::status status, std::string_view message) {
  if (debug_enabled()) {
    debug_log("bridge: refused (" + std::to_string(static_cast<int>(status)) + "): " + std::string(message));
  }
  answer(status, json_string(message), false);
}

void Session::answer(http::status status, std::string body, bool keep_open) {
  http::response<http::string_body> res{status, version_};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  send(std::move(res), keep_open);
}

template <class Body>
void Session::send(http::response<Body> res, bool keep_open) {
  if (closed_) return;
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keep_open);
  if (!keep_open) res.set(http::field::connection, "close");
  res.prepare_payload();
  arm(kWriteTimeout);
  beast::async_write(socket_, http::message_generator(std::move(res)),
                     [self = shared_from_this(), keep_open](error_code ec, std::size_t) {
                       if (ec) return self->close();
                       if (!keep_open) return self->linger();
                       self->wait_for_request();
                     });
}

void Session::linger() {
  if (closed_) return;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(kLingerTime);
  drain();
}

void Session::drain() {
  socket_.async_read_some(asio::buffer(server_.discard_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->drain();
  });
}

void Session::start_stream() {
  disarm();
  server_.leave_unauthenticated(*this);
  chunked_ = version_ >= 11;
  sub_ = server_.events_->subscribe([poster = server_.poster_, weak = weak_from_this()] {
    poster->post([weak] {
      if (auto self = weak.lock()) self->pump();
    });
  });
  debug_log("bridge: event stream opened");
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                     "X-Content-Type-Options: nosniff\r\n";
  head += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
  writing_ = true;
  out_ = std::move(head);
  arm(kWriteTimeout);
  asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->close();
    self->disarm();
    self->restart_heartbeat();
    self->pump();
  });
  watch_for_close();
}

void Session::watch_for_close() {
  // A page that goes away must stop costing a subscription at once, not at the next write.
  socket_.async_read_some(asio::buffer(server_.discard_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->watch_for_close();
  });
}

void Session::pump() {
  if (closed_ || !sub_ || writing_) return;
  auto events = sub_->take();
  if (events.empty()) {
    if (sub_->closed()) close();
    return;
  }
  std::string frames;
  for (const auto& e : events) frames += "event: " + e.name + "\ndata: " + e.payload_json + "\n\n";
  write_out(std::move(frames));
}

void Session::write_out(std::string bytes) {
  writing_ = true;
  out_ = chunked_ ? chunk(bytes) : std::move(bytes);
  arm(kWriteTimeout);
  asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->close();
    self->disarm();
    self->out_.clear();
    self->restart_heartbeat();
    self->pump();
  });
}

void Session::restart_heartbeat() {
  heartbeat_.expires_after(kHeartbeat);
  heartbeat_.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_ || self->writing_) return;
    self->write_out(": keep-alive\n\n");
  });
}

}  // namespace

std::expected<int, std::string> BridgeCore::start() {
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor_.native_handle());
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::string("Could not open the launcher's local port."));
  int port = acceptor_.local_endpoint(ec).port();
  own_host_ = "127.0.0.1:" + std::to_string(port);
  origin_ = "http://" + own_host_;
  accept();
  thread_ = std::thread([this] {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        // One connection's failure must not end the bridge for the rest.
        debug_log(std::string("bridge: ") + e.what());
      }
    }
  });
  return port;
}

void BridgeCore::stop() {
  if (!thread_.joinable()) return;
  poster_->close();
  asio::post(ioc_, [this] {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
    std::vector<Session*> all(sessions_.begin(), sessions_.end());
    for (auto* s : all) s->close();
    waiting_.clear();
  });
  // With the acceptor and every socket closed the I/O thread runs out of work and returns.
  thread_.join();
}

void BridgeCore::accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      debug_log("bridge: accept failed: " + ec.message());
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](error_code e) {
        if (!e && !stopping_) accept();
      });
      return;
    }
    close_on_exec(socket.native_handle());
    error_code ignored;
    // Small answers must not wait for delayed acknowledgements.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    admit(*session);
    session->start();
    accept();
  });
}

void BridgeCore::admit(Session& s) {
  if (unauthenticated_.size() >= kMaxUnauthenticated) {
    debug_log("bridge: too many connections without the token; closing the oldest");
    unauthenticated_.front()->close();
  }
  s.unauthenticated_at = unauthenticated_.insert(unauthenticated_.end(), &s);
  s.unauthenticated = true;
}

void BridgeCore::leave_unauthenticated(Session& s) {
  if (!s.unauthenticated) return;
  unauthenticated_.erase(s.unauthenticated_at);
  s.unauthenticated = false;
}

void BridgeCore::call(std::shared_ptr<Session> s, std::string command, std::string body) {
  std::uint64_t id = ++next_call_;
  waiting_.emplace(id, std::move(s));
  auto reply = [poster = poster_, this, id](BridgeReply r) {
    poster->post([this, id, r = std::move(r)]() mutable { deliver(id, std::move(r)); });
  };
  try {
    invoke_(std::move(command), std::move(body), std::move(reply));
  } catch (const std::exception& e) {
    debug_log(std::string("bridge: could not start a call: ") + e.what());
    deliver(id, BridgeReply{500, "application/json", json_string(kNotStarted)});
  }
}

void BridgeCore::deliver(std::uint64_t id, BridgeReply reply) {
  auto it = waiting_.find(id);
  // A second reply to one call, or one after the connection went away, has nobody to go to.
  if (it == waiting_.end()) return;
  auto session = std::move(it->second);
  waiting_.erase(it);
  session->answer_call(std::move(reply));
}

BridgeServer::BridgeServer(InvokeHandler invoke, std::map<std::string, PageFile> files,
                           std::shared_ptr<EventChannel> events)
    : token_(random_hex(32)),
      core_(std::make_unique<BridgeCore>(token_, std::move(invoke), std::move(files), std::move(events))) {}

BridgeServer::~BridgeServer() { stop(); }

std::string BridgeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string BridgeServer::start_url() const { return origin() + "/?token=" + token_; }

std::expected<void, std::string> BridgeServer::start() {
  auto port = core_->start();
  if (!port) return std::unexpected(port.error());
  port_ = *port;
  debug_log("bridge: listening on " + origin());
  return {};
}

void BridgeServer::stop() {
  core_->stop();
  if (core_->events_) core_->events_->close();
}

}  // namespace lumo::platform
