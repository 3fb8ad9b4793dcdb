#pragma once
// HTTPS GET with a streamed body: libcurl on Linux, WinHTTP on Windows. Only https is spoken,
// a redirect is followed only to https, and the server's certificate and host name are always
// checked by the system's trust store (or, for tests, a CA file on Linux).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

// Release hosts redirect to a storage host once or twice; a longer chain is a loop.
inline constexpr int kHttpsMaxRedirects = 5;
// A server that has not answered a connection in this time is not going to.
inline constexpr std::chrono::seconds kHttpsConnectTimeout{30};
// A transfer that moves nothing for this long is given up instead of hanging its caller forever.
inline constexpr std::chrono::seconds kHttpsStallTimeout{60};
// While a transfer runs its caller hears from it at least this often, bytes or not, so that it can
// keep a deadline, show that it waits and stop on request.
inline constexpr std::chrono::milliseconds kHttpsTickPeriod{250};
// Bodies are handed out in pieces of at most this size: large enough for few writes, small enough
// that a body of gigabytes never sits in memory.
inline constexpr std::size_t kHttpsReadBuffer = std::size_t{1} << 20;

struct Url {
  std::string scheme;  // lower case
  std::string host;    // empty for a scheme without one
};

// The parts of an absolute URL; the error is the system's URL parser's own text.
std::expected<Url, std::string> parse_url(std::string_view url);

struct HttpsOptions {
  std::string user_agent;
  // A CA bundle to trust instead of the system's (tests trust their own certificate this way);
  // verification stays on. Used by the libcurl client only: on Windows the system decides trust.
  std::filesystem::path ca_file;
};

class HttpsClient {
 public:
  // The client's failure is the HTTP library's own text.
  static std::expected<HttpsClient, std::string> create(const HttpsOptions& options);
  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // Takes each piece of the body; false stops the transfer (the reason is the sink's own to keep).
  using Sink = std::function<bool(std::span<const unsigned char>)>;
  // Called about every kHttpsTickPeriod while the transfer runs, from connecting to the last byte,
  // also while nothing arrives; false stops the transfer as the sink's false does. Sink and tick
  // run on the calling thread, never both at once.
  using Tick = std::function<bool()>;
  struct Result {
    bool ok = false;
    bool body_started = false;  // a failure after this is a read failure, not a failed request
    bool stopped_by_caller = false;  // the sink or the tick said false
    std::string error;  // the library's or the system's text when not ok
  };

  // GETs `url`, following redirects to https only. A status of 400 or more is a failure.
  Result get(const std::string& url, const Sink& sink, const Tick& tick = {});

  // The exact length the current (or last) response announced, when it announced one. Callable
  // from within the sink.
  std::optional<std::uint64_t> announced_length() const;

 private:
  struct Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumo::platform
