#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/https.hpp"
#include "platform/text.hpp"
#include "platform/text_win.hpp"

namespace lumo::platform {

namespace {

std::string winhttp_text(DWORD code) { return windows_error_text(code, L"winhttp.dll"); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// WinHTTP knows only http and https; any other well-formed scheme is still a scheme, so that the
// caller can refuse it for not being https rather than for being malformed.
std::optional<std::string> leading_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(std::string(scheme));
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view url) {
  // The system reads up to a NUL; a URL with one in it is not one URL.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(winhttp_text(ERROR_WINHTTP_INVALID_URL));
  const std::wstring wide = wide_from_utf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
      if (auto scheme = leading_scheme(url)) return Url{*scheme, {}};
    }
    return std::unexpected(winhttp_text(error));
  }
  Url out;
  out.scheme = lower(utf8_from_wide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
  out.host = utf8_from_wide(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  return out;
}

struct HttpsClient::Impl {
  Handle session;
  std::optional<std::uint64_t> length;  // of the current or last response
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, std::string> HttpsClient::create(const HttpsOptions& options) {
  auto impl = std::make_unique<Impl>();
  const std::wstring agent = wide_from_utf8(options.user_agent);
  impl->session.h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  // Systems before Windows 8.1 know only the configured proxy.
  if (impl->session.h == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    impl->session.h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (impl->session.h == nullptr) return std::unexpected(winhttp_text(::GetLastError()));
  HINTERNET s = impl->session.h;
  const int connect_ms = static_cast<int>(std::chrono::milliseconds(kHttpsConnectTimeout).count());
  const int stall_ms = static_cast<int>(std::chrono::milliseconds(kHttpsStallTimeout).count());
  if (!::WinHttpSetTimeouts(s, connect_ms, connect_ms, stall_ms, stall_ms)) {
    return std::unexpected(winhttp_text(::GetLastError()));
  }
  return HttpsClient(std::move(impl));
}

namespace {

// What the network thread of one request hands to the caller's thread: one piece of the body at a
// time, then how the request ended. Shared, since an abandoned request's thread may outlive the call.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  struct State {
    std::optional<std::uint64_t> length;  // known before the first piece
    std::vector<unsigned char> piece;
    bool piece_ready = false;
    bool finished = false;
    bool ok = false;
    std::string error;       // when finished without success
    bool abandoned = false;  // the caller stopped: nothing more is handed over
  } state;  // guarded by mutex
};

// Runs the request's blocking calls and closes its handles once they return.
void run_request(const std::shared_ptr<Exchange>& x, HINTERNET connection_handle, HINTERNET request_handle) {
  const Handle connection(connection_handle);
  const Handle request(request_handle);
  const HINTERNET req = request.h;
  auto finish = [&x](bool ok, std::string error) {
    std::lock_guard lock(x->mutex);
    x->state.finished = true;
    x->state.ok = ok;
    x->state.error = std::move(error);
    x->changed.notify_all();
  };
  if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(req, nullptr)) {
    return finish(false, winhttp_text(::GetLastError()));
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return finish(false, winhttp_text(::GetLastError()));
  }
  if (status >= 400) return finish(false, "The requested URL returned error: " + std::to_string(status));
  // A redirect that is still the answer is one the policy refused (away from https) or one too many.
  if (status >= 300) {
    return finish(false, "The server's redirect was not followed (HTTP status " + std::to_string(status) + ")");
  }
  if (auto length = header_text(req, WINHTTP_QUERY_CONTENT_LENGTH)) {
    const std::string digits = utf8_from_wide(*length);
    std::uint64_t value = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (err == std::errc() && end == digits.data() + digits.size()) {
      std::lock_guard lock(x->mutex);
      x->state.length = value;
    }
  }
  std::vector<unsigned char> buffer(kHttpsReadBuffer);
  for (;;) {
    DWORD read = 0;
    if (!::WinHttpReadData(req, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return finish(false, winhttp_text(::GetLastError()));
    }
    if (read == 0) return finish(true, {});
    buffer.resize(read);
    std::unique_lock lock(x->mutex);
    x->changed.wait(lock, [&] { return !x->state.piece_ready || x->state.abandoned; });
    if (x->state.abandoned) return;
    std::swap(x->state.piece, buffer);
    x->state.piece_ready = true;
    x->changed.notify_all();
    lock.unlock();
    buffer.resize(kHttpsReadBuffer);
  }
}

}  // namespace

HttpsClient::Result HttpsClient::get(const std::string& url, const Sink& sink, const Tick& tick) {
  Result r;
  impl_->length.reset();
  auto fail = [&](std::string text) {
    r.error = std::move(text);
    return r;
  };
  if (url.find('\0') != std::string::npos) return fail(winhttp_text(ERROR_WINHTTP_INVALID_URL));
  const std::wstring wide = wide_from_utf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return fail(winhttp_text(::GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("only https addresses are fetched");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Handle connection(::WinHttpConnect(impl_->session.h, host.c_str(), parts.nPort, 0));
  if (connection.h == nullptr) return fail(winhttp_text(::GetLastError()));
  // The certificate and host checks are the system's and are never relaxed.
  Handle request(::WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (request.h == nullptr) return fail(winhttp_text(::GetLastError()));
  // Set on each request, where every WinHTTP takes them (Wine refuses them on the session).
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD redirects = kHttpsMaxRedirects;
  if (!::WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
      !::WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects)) {
    return fail(winhttp_text(::GetLastError()));
  }

  // The blocking calls run on a thread of their own, so that this thread hears the tick while they
  // wait on the network. A synchronous call cannot safely be interrupted, so a stopped request's
  // thread is let go: it ends, closing its handles, once its call returns (within the stall timeout).
  auto x = std::make_shared<Exchange>();
  std::thread network(run_request, x, std::exchange(connection.h, nullptr), std::exchange(request.h, nullptr));

  std::vector<unsigned char> piece;
  auto last_tick = std::chrono::steady_clock::now();
  bool finished = false;
  while (!finished && !r.stopped_by_caller) {
    bool have = false;
    {
      std::unique_lock lock(x->mutex);
      x->changed.wait_until(lock, last_tick + kHttpsTickPeriod,
                            [&] { return x->state.piece_ready || x->state.finished; });
      impl_->length = x->state.length;
      if (x->state.piece_ready) {
        std::swap(piece, x->state.piece);
        x->state.piece_ready = false;
        have = true;
        x->changed.notify_all();
      } else if (x->state.finished) {
        finished = true;
        r.ok = x->state.ok;
        r.error = x->state.error;
      }
    }
    if (have) {
      r.body_started = true;
      if (!sink({piece.data(), piece.size()})) r.stopped_by_caller = true;
    }
    if (const auto now = std::chrono::steady_clock::now(); now - last_tick >= kHttpsTickPeriod) {
      last_tick = now;
      if (!finished && !r.stopped_by_caller && tick && !tick()) r.stopped_by_caller = true;
    }
  }
  if (finished) {
    network.join();
    return r;
  }
  {
    std::lock_guard lock(x->mutex);
    x->state.abandoned = true;
  }
  x->changed.notify_all();
  network.detach();
  r.ok = false;
  r.error = "the transfer was stopped";
  return r;
}

std::optional<std::uint64_t> HttpsClient::announced_length() const { return impl_->length; }

}  // namespace lumo::platform
