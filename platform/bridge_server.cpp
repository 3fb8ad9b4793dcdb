#include "platform/bridge_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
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
#include "platform/json.hpp"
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
// a browser's extra headers and still keeps what one socket can make us hold small.
constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
// Far above any command's argument object (settings and control maps are a few KiB).
constexpr std::uint64_t kMaxBodyBytes = 16 * 1024 * 1024;
// A ticket exchange is a 64-digit ticket in a one-member object.
constexpr std::uint64_t kMaxTicketBodyBytes = 1024;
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
// A connection that has not shown the session gets a small kernel send buffer, so a peer that never
// reads holds little of our memory there; a page on this machine reads far faster than it fills.
constexpr int kUntrustedSendBuffer = 16 * 1024;
// Once it has shown the session, room for event bursts and WAV answers (the kernel caps it).
constexpr int kTrustedSendBuffer = 1024 * 1024;
// A page on this machine reads hundreds of MiB/s; a peer without the session that drains slower
// than this is holding answers in our buffers, and is closed.
constexpr std::uint64_t kMinDrainBytesPerSecond = 8 * 1024;
constexpr auto kMinWriteTime = 2s;
// After a refusal the rest of what the client sends is read and dropped this long, so it sees the
// answer instead of a reset.
constexpr auto kLingerTime = 2s;
// The page needs a few connections before it has its session; more than this without the session
// is a flood, and the oldest of them is closed so that descriptors and kernel memory stay free.
constexpr std::size_t kMaxUnauthenticated = 128;
// Out of descriptors, accepting again at once would only spin on the same failure.
constexpr auto kAcceptRetry = 100ms;
// Proxies and browsers drop event streams that stay silent for long.
constexpr auto kHeartbeat = 15s;

constexpr std::string_view kSessionHeader = "X-Lumo-Session";
constexpr std::string_view kSessionPath = "/api/session";
// A second launcher on the same data folder, proving it read this launcher's lock file.
constexpr std::string_view kHandoverHeader = "X-Lumo-Handover";
constexpr std::string_view kHandoverPath = "/api/handover";
// Start addresses handed to second launchers that nobody opened; the oldest is dropped beyond this.
constexpr std::size_t kMaxOutstandingTickets = 4;
// A second launcher waits this long for the first one's answer before it gives up.
constexpr auto kHandoverTimeout = 3s;

// The page is served from here and nowhere else; no frame, form, plugin or base may bend that.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'; object-src 'none'";
constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
};
// Headers the checks read: a second copy could make two readers of one request disagree.
constexpr std::string_view kSingleHeaders[] = {"Host", "Origin", "Sec-Fetch-Site", kSessionHeader, kHandoverHeader};

constexpr std::string_view kForeignHost = "Refused: the request does not name the launcher's own address.";
constexpr std::string_view kForeignPage = "Refused: the request comes from a foreign page.";
constexpr std::string_view kNotWindow = "Refused: the request does not come from the launcher window.";
constexpr std::string_view kBadTicket = "Refused: the start ticket is not valid or was already used.";
constexpr std::string_view kRepeatedHeader = "Refused: the request repeats a header that may appear only once.";
constexpr std::string_view kBadFraming = "Refused: the request's body framing is not one the launcher accepts.";
constexpr std::string_view kNotAllowed = "Refused: the launcher does not answer this method.";
constexpr std::string_view kNotFound = "Not found.";
constexpr std::string_view kUnreadable = "The request could not be read.";
constexpr std::string_view kNotStarted = "The launcher could not start the command.";

std::string head_too_large() {
  return "The request's headers are larger than the launcher accepts (" + std::to_string(kMaxHeadBytes / 1024) +
         " KiB).";
}
std::string body_too_large(std::uint64_t limit) {
  std::string size = limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit >> 10) + " KiB";
  return "The request body is larger than the launcher accepts (" + size + ").";
}
std::string too_deep(std::string_view command) {
  return "The arguments for command `" + std::string(command) + "` nest deeper than " +
         std::to_string(kMaxJsonDepth) + " levels.";
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a malformed escape stays as it was.
std::string percent_decode(std::string_view s) {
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
    out.push_back(s[i]);
  }
  return out;
}

// Children the launcher starts (the game, the builder) must not inherit the bridge's sockets.
void close_on_exec(tcp::socket::native_handle_type socket) {
#ifdef _WIN32
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC);
#endif
}

// Bytes the kernel still holds for the peer, not yet acknowledged; 0 where the system cannot tell.
std::size_t unsent_bytes(tcp::socket& socket) {
#ifdef _WIN32
  (void)socket;
  return 0;
#else
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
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
  BridgeCore(std::string ticket, const std::string& session, InvokeHandler invoke,
             std::map<std::string, PageFile> files, std::shared_ptr<EventChannel> events)
      : tickets_{std::move(ticket)}, session_(session), invoke_(std::move(invoke)), files_(std::move(files)),
        events_(std::move(events)) {}

  std::expected<int, std::string> start();
  // Any thread but the I/O thread.
  void stop();

  // Used by sessions.
  void accept();
  void admit(Session& s);
  void leave_unauthenticated(Session& s);
  // The session for a start ticket, once; nothing after the ticket was used.
  std::optional<std::string> exchange(const std::string& ticket);
  // A further single-use start address, for a second launcher to print.
  std::string issue_start_url();
  void call(std::shared_ptr<Session> s, std::string command, std::string body);
  void deliver(std::uint64_t id, BridgeReply reply);

  std::vector<std::string> tickets_;  // not yet exchanged, oldest first
  const std::string& session_;
  std::string handover_secret_;
  std::function<bool()> present_;  // empty: no handover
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
  std::list<Session*> unauthenticated_;  // oldest first; none of them has shown the session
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
  // Closes with a reset, so the kernel drops whatever it still holds for the peer.
  void abort();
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
  void trust();
  void exchange_ticket(const std::string& body);
  void hand_over(bool has_secret);
  void serve_file(const std::string& path);
  void refuse(http::status status, std::string_view message);
  std::chrono::steady_clock::duration write_time(std::uint64_t bytes) const;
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
  bool head_only_ = false;
  bool exchanging_ = false;
  std::string command_;
  bool closed_ = false;
  bool trusted_ = false;
  // Event stream state.
  std::shared_ptr<EventSubscription> sub_;
  bool chunked_ = true;
  bool writing_ = false;
  std::string out_;
};

void Session::close() {
  if (closed_) return;
  // Answers an untrusted peer has not taken would otherwise stay in the kernel after we let go.
  if (!trusted_ && unsent_bytes(socket_) > 0) return abort();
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

void Session::abort() {
  if (closed_) return;
  error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  trusted_ = true;  // nothing left to keep: close at once
  close();
}

void Session::trust() {
  server_.leave_unauthenticated(*this);
  if (trusted_) return;
  trusted_ = true;
  error_code ignored;
  socket_.set_option(asio::socket_base::send_buffer_size(kTrustedSendBuffer), ignored);
}

std::chrono::steady_clock::duration Session::write_time(std::uint64_t bytes) const {
  if (trusted_) return kWriteTimeout;
  return kMinWriteTime + std::chrono::seconds(bytes / kMinDrainBytesPerSecond);
}

void Session::arm(std::chrono::steady_clock::duration after) {
  // The round number tells a stale expiry (already queued when re-armed) from the current one.
  std::uint64_t round = ++deadline_round_;
  deadline_.expires_after(after);
  deadline_.async_wait([weak = weak_from_this(), round](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->deadline_round_ != round) return;
    debug_log("bridge: connection timed out");
    self->abort();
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
  head_only_ = false;
  exchanging_ = false;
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
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, body_too_large(exchanging_ ? kMaxTicketBodyBytes : kMaxBodyBytes));
  }
  refuse(http::status::bad_request, kUnreadable);
}

void Session::on_head(error_code ec) {
  if (ec) return read_failed(ec);
  const auto& req = parser_->get();
  version_ = req.version();
  keep_alive_ = req.keep_alive();
  head_only_ = req.method() == http::verb::head;

  for (auto name : kSingleHeaders) {
    if (req.count(name) > 1) return refuse(http::status::bad_request, kRepeatedHeader);
  }
  // Only a body framed one way is read; anything else could hide a second request in it.
  if (req.count(http::field::transfer_encoding) > 0 &&
      (req.count(http::field::transfer_encoding) > 1 || req.count(http::field::content_length) > 0 ||
       !beast::iequals(req[http::field::transfer_encoding], "chunked"))) {
    return refuse(http::status::bad_request, kBadFraming);
  }
  const auto method = req.method();
  if (method != http::verb::get && method != http::verb::head && method != http::verb::post) {
    return refuse(http::status::method_not_allowed, kNotAllowed);
  }
  std::string_view target = req.target();
  if (!target.starts_with('/')) return refuse(http::status::bad_request, kUnreadable);
  std::string path = percent_decode(target.substr(0, target.find('?')));
  const bool api = path.starts_with("/api/");

  // Only the launcher's own address may be named: this refuses DNS-rebinding pages.
  if (req[http::field::host] != server_.own_host_) return refuse(http::status::forbidden, kForeignHost);
  if (api) {
    // Browsers send no Origin on a plain GET from another page (an <img> on another local port), but
    // they do say where the request comes from.
    auto site = req.find("Sec-Fetch-Site");
    if (site != req.end() && site->value() != "same-origin") return refuse(http::status::forbidden, kForeignPage);
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && origin->value() != server_.origin_) return refuse(http::status::forbidden, kForeignPage);
  }
  if (path == kHandoverPath && method == http::verb::post) {
    keep_alive_ = false;  // whatever body came is never read
    return hand_over(!server_.handover_secret_.empty() &&
                     secrets_equal(std::string(req[kHandoverHeader]), server_.handover_secret_));
  }
  const bool has_session = secrets_equal(std::string(req[kSessionHeader]), server_.session_);
  if (api && path != kSessionPath && !has_session) return refuse(http::status::forbidden, kNotWindow);
  if (has_session) trust();

  if (method == http::verb::post && path == kSessionPath) {
    exchanging_ = true;
    parser_->body_limit(kMaxTicketBodyBytes);
    return read_body();
  }
  if (method == http::verb::post && path.starts_with("/api/invoke/")) {
    command_ = path.substr(std::string_view("/api/invoke/").size());
    return read_body();
  }
  // A body nobody reads would be taken for the next request.
  if (!parser_->is_done()) keep_alive_ = false;
  if (method == http::verb::get && path == "/api/events") return start_stream();
  if (method != http::verb::post && !api) return serve_file(path);
  answer(http::status::not_found, json_string(kNotFound), keep_alive_);
}

void Session::read_body() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // A chunked body grows as its chunks arrive, so a stalled one holds only what it has sent.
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
  if (exchanging_) return exchange_ticket(body);
  if (outline_json(body).depth > kMaxJsonDepth) return refuse(http::status::bad_request, too_deep(command_));
  if (debug_enabled()) debug_log("bridge: call " + command_);
  server_.call(shared_from_this(), std::move(command_), std::move(body));
}

void Session::answer_call(BridgeReply reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version_};
  res.set(http::field::content_type, reply.content_type);
  res.body() = std::move(reply.body);
  send(std::move(res), keep_alive_);
}

void Session::exchange_ticket(const std::string& body) {
  auto args = nlohmann::json::parse(body, nullptr, false);
  auto ticket = args.is_object() ? args.find("ticket") : args.end();
  auto session = ticket != args.end() && ticket->is_string() ? server_.exchange(ticket->get<std::string>())
                                                             : std::nullopt;
  if (!session) return refuse(http::status::forbidden, kBadTicket);
  trust();
  debug_log("bridge: start ticket exchanged for the session");
  answer(http::status::ok, nlohmann::json{{"session", *session}}.dump(), keep_alive_);
}

void Session::hand_over(bool has_secret) {
  if (!has_secret || !server_.present_) return refuse(http::status::forbidden, kNotWindow);
  nlohmann::json answer = {{"shown", server_.present_()}};
  // Without a window to bring forward, the second launcher hands its caller an address of this one.
  if (!answer["shown"].get<bool>()) answer["url"] = server_.issue_start_url();
  debug_log("bridge: a second launcher handed over");
  this->answer(http::status::ok, answer.dump(), false);
}

void Session::serve_file(const std::string& path) {
  auto it = server_.files_.find(path == "/" ? std::string("index.html") : path.substr(1));  // path starts with '/' 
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
  for (const auto& [name, value] : kSecurityHeaders) res.set(name, value);
  // Until a request has shown the session, a connection gets one request at a time: whatever a
  // peer sent ahead is dropped with the connection instead of queueing answers for it.
  if (!trusted_ && buffer_.size() > 0) keep_open = false;
  res.keep_alive(keep_open);
  if (!keep_open) res.set(http::field::connection, "close");
  res.prepare_payload();
  const std::uint64_t bytes = res.payload_size().value_or(0);
  arm(write_time(bytes));
  auto after = [self = shared_from_this(), keep_open](error_code ec, std::size_t) {
    if (ec) return self->close();
    if (!keep_open) return self->linger();
    self->wait_for_request();
  };
  if (head_only_) {
    // The same head a GET would get, Content-Length included, and no body.
    http::response<http::empty_body> head(std::move(res.base()));
    return beast::async_write(socket_, http::message_generator(std::move(head)), std::move(after));
  }
  beast::async_write(socket_, http::message_generator(std::move(res)), std::move(after));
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
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  for (const auto& [name, value] : kSecurityHeaders) head += std::string(name) + ": " + std::string(value) + "\r\n";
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
    socket.set_option(asio::socket_base::send_buffer_size(kUntrustedSendBuffer), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    admit(*session);
    session->start();
    accept();
  });
}

void BridgeCore::admit(Session& s) {
  if (unauthenticated_.size() >= kMaxUnauthenticated) {
    debug_log("bridge: too many connections without the session; closing the oldest");
    unauthenticated_.front()->abort();
  }
  s.unauthenticated_at = unauthenticated_.insert(unauthenticated_.end(), &s);
  s.unauthenticated = true;
}

void BridgeCore::leave_unauthenticated(Session& s) {
  if (!s.unauthenticated) return;
  unauthenticated_.erase(s.unauthenticated_at);
  s.unauthenticated = false;
}

std::optional<std::string> BridgeCore::exchange(const std::string& ticket) {
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (secrets_equal(ticket, *it)) {
      tickets_.erase(it);
      return session_;
    }
  }
  return std::nullopt;
}

std::string BridgeCore::issue_start_url() {
  if (tickets_.size() >= kMaxOutstandingTickets) tickets_.erase(tickets_.begin());
  tickets_.push_back(random_hex(32));
  return origin_ + "/#ticket=" + tickets_.back();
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
    : ticket_(random_hex(32)),
      session_(random_hex(32)),
      core_(std::make_unique<BridgeCore>(ticket_, session_, std::move(invoke), std::move(files), std::move(events))) {}

BridgeServer::~BridgeServer() { stop(); }

std::string BridgeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string BridgeServer::start_url() const { return origin() + "/#ticket=" + ticket_; }

std::expected<void, std::string> BridgeServer::start() {
  auto port = core_->start();
  if (!port) return std::unexpected(port.error());
  port_ = *port;
  debug_log("bridge: listening on " + origin());
  return {};
}

std::string BridgeServer::accept_handovers(std::function<bool()> present) {
  core_->handover_secret_ = random_hex(32);
  core_->present_ = std::move(present);
  return core_->handover_secret_;
}

std::expected<Handover, std::string> request_handover(int port, const std::string& secret) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  beast::flat_buffer buffer;
  http::request<http::empty_body> req{http::verb::post, std::string(kHandoverPath), 11};
  const std::string host = "127.0.0.1:" + std::to_string(port);
  req.set(http::field::host, host);
  req.set(kHandoverHeader, secret);
  req.set(http::field::content_length, "0");
  http::response_parser<http::string_body> res;
  res.body_limit(kMaxTicketBodyBytes);
  error_code failed;
  const tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  socket.async_connect(to, [&](error_code connected) {
    if (connected) return void(failed = connected);
    http::async_write(socket, req, [&](error_code sent, std::size_t) {
      if (sent) return void(failed = sent);
      http::async_read(socket, buffer, res, [&](error_code read, std::size_t) { failed = read; });
    });
  });
  ioc.run_for(kHandoverTimeout);
  if (!ioc.stopped()) return std::unexpected(std::string("the launcher holding the folder did not answer"));
  if (failed) return std::unexpected("could not reach the launcher holding the folder: " + failed.message());
  if (res.get().result() != http::status::ok) return std::unexpected(std::string("the launcher holding the folder refused"));
  auto answer = nlohmann::json::parse(res.get().body(), nullptr, false);
  if (!answer.is_object() || !answer.contains("shown") || !answer["shown"].is_boolean()) {
    return std::unexpected(std::string("the launcher holding the folder gave an answer this one cannot read"));
  }
  Handover handover{answer["shown"].get<bool>(), {}};
  if (auto url = answer.find("url"); url != answer.end() && url->is_string()) handover.url = url->get<std::string>();
  return handover;
}

void BridgeServer::stop() {
  core_->stop();
  if (core_->events_) core_->events_->close();
}

}  // namespace lumo::platform
