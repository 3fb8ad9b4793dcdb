/*
 * Fetches a URL over https with libcurl and hands the body to the caller's sink as it arrives.
 * create sets the options that hold for the client's life; get adds those of one request, drives
 * the easy handle through a multi handle and calls the tick between rounds. The write callback and
 * get share a Transfer on get's stack, which records whether data came and whether the caller
 * stopped. The handles and the error buffer belong to the client, so it can run one get at a time.
 */
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/https.hpp"

namespace lumo::platform {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // curl reads up to a NUL; a URL with one in it is not one URL.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  const std::string text(url);
  if (const auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  Url out;
  char* part = nullptr;
  if (const auto rc = curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  out.scheme = lower(part);
  curl_free(part);
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out.host = part;
    curl_free(part);
  }
  return out;
}

struct HttpsClient::Impl {
  std::unique_ptr<CURL, CurlDeleter> curl;
  // Runs the transfer, so that control comes back every tick period even while nothing arrives.
  std::unique_ptr<CURLM, MultiDeleter> multi;
  char error[CURL_ERROR_SIZE] = {};

  struct Transfer {
    const Sink* sink;
    bool started = false;
    bool stopped = false;
  };
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->started = true;
    const std::size_t n = size * count;
    if (!(*t->sink)({reinterpret_cast<const unsigned char*>(data), n})) {
      t->stopped = true;
      // Curl takes a return other than n as a write error. For a refused piece of 4096 bytes 0
      // does it; for an empty piece 0 would mean success, so 1 is returned.
      return n == 0 ? 1 : 0;  // any other count than n ends the transfer
    }
    return n;
  }
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, std::string> HttpsClient::create(const HttpsOptions& options) {
  static std::once_flag once;
  // libcurl's global setup runs once per process, and its result is kept so that a later create
  // fails the same way instead of going on without it.
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  auto impl = std::make_unique<Impl>();
  impl->curl.reset(curl_easy_init());
  impl->multi.reset(curl_multi_init());
  if (!impl->curl || !impl->multi) return std::unexpected(std::string("the HTTPS client could not be created"));
  CURL* c = impl->curl.get();
  CURLcode rc = CURLE_OK;
  // After the first failure the remaining options are skipped, so rc still holds that first error
  // at the check below.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(kHttpsMaxRedirects));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
  set(CURLOPT_BUFFERSIZE, static_cast<long>(kHttpsReadBuffer));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(kHttpsConnectTimeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(kHttpsStallTimeout.count()));
  set(CURLOPT_WRITEFUNCTION, &Impl::on_data);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  return HttpsClient(std::move(impl));
}

HttpsClient::Result HttpsClient::get(const std::string& url, const Sink& sink, const Tick& tick) {
  Impl::Transfer t{&sink};
  impl_->error[0] = '\0';
  CURL* c = impl_->curl.get();
  CURLM* m = impl_->multi.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
  Result r;
  std::optional<CURLcode> done;
  std::string multi_error;
  if (const CURLMcode added = curl_multi_add_handle(m, c); added != CURLM_OK) {
    multi_error = curl_multi_strerror(added);
  } else {
    auto last_tick = std::chrono::steady_clock::now();
    for (int running = 1; running && !t.stopped;) {
      if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
      if (!running) break;
      const auto wait_ms = static_cast<int>(kHttpsTickPeriod.count());
      if (const CURLMcode mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
      // The poll returns early when data arrives, so the clock decides: with rounds ending at 100,
      // 200 and 300 ms the tick is called at 300, and next not before 550.
      if (const auto now = std::chrono::steady_clock::now(); now - last_tick >= kHttpsTickPeriod) {
        last_tick = now;
        if (tick && !tick()) t.stopped = true;
      }
    }
    // The result must be collected before the handle is removed, since removal discards its
    // pending messages. `done` stays empty if the transfer never finished.
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) done = msg->data.result;
    }
    // Removing a transfer that has not finished is how it is abandoned.
    curl_multi_remove_handle(m, c);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  r.body_started = t.started;
  r.stopped_by_caller = t.stopped;
  // An empty `done` does not equal CURLE_OK, so a transfer without a result counts as failed.
  r.ok = !t.stopped && done == CURLE_OK;
  if (r.ok) return r;
  // A refusal by the sink also shows up as a curl write error; testing `stopped` first reports it
  // as the caller's stop.
  if (t.stopped) {
    r.error = "the transfer was stopped";
  } else if (!multi_error.empty()) {
    r.error = multi_error;
  } else {
    const CURLcode rc = done.value_or(CURLE_FAILED_INIT);
    r.error = impl_->error[0] ? std::string(impl_->error) : std::string(curl_easy_strerror(rc));
  }
  return r;
}

std::optional<std::uint64_t> HttpsClient::announced_length() const {
  // Curl reports -1 for an unknown length, whereas 0 is a real length and is returned as such.
  curl_off_t length = -1;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

}  // namespace lumo::platform
