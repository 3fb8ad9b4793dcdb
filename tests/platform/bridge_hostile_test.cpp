// The bridge under hostile clients, over real sockets on 127.0.0.1: each test repeats an attack that
// once stalled or bloated the launcher and checks that calls still answer and memory stays small.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every stall these tests look for lasted tens of seconds or for ever; an answer slower than this
// counts as stalled.
constexpr auto kAnswerWithin = 5s;
// What an attack may add to the resident size: the largest accepted body (16 MiB) with room for the
// allocator's and sanitizers' overhead, so a plain launcher (about 50 MiB, mostly the web view's
// libraries) stays under 100 MiB. The faults this guards against added 650 MiB and more.
constexpr long kMaxGrowthMiB = 40;
constexpr std::size_t kMiB = 1 << 20;

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  bool has(std::string_view header_line) const { return head.find(header_line) != std::string::npos; }
};

// A raw client socket: the attacks need byte-level control that no HTTP client gives.
class RawConn {
 public:
  explicit RawConn(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  RawConn(RawConn&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_), pending_(std::move(other.pending_)) {}
  RawConn(const RawConn&) = delete;
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True when the server has sent something (or closed) that has not been read yet.
  bool readable(std::chrono::milliseconds within = 0ms) {
    pollfd p{fd_, POLLIN, 0};
    return !pending_.empty() || ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }

  // Reads until `enough(bytes so far)`, the peer closes, or the time is up. False on close or timeout.
  template <class Pred>
  bool read_until(Pred enough, Clock::duration within) {
    auto until = Clock::now() + within;
    while (!enough(pending_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[64 * 1024];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // One answer with a Content-Length body, which is how the bridge sends everything but streams.
  std::optional<Answer> read_answer(Clock::duration within = kAnswerWithin) {
    if (!read_until([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, within)) {
      return std::nullopt;
    }
    Answer a;
    auto end = pending_.find("\r\n\r\n") + 4;
    a.head = pending_.substr(0, end);
    if (a.head.size() < 12) return std::nullopt;
    a.status = std::stoi(a.head.substr(9, 3));
    std::size_t length = 0;
    if (auto at = a.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
    if (!read_until([&](const std::string& s) { return s.size() >= end + length; }, within)) return std::nullopt;
    a.body = pending_.substr(end, length);
    pending_.erase(0, end + length);
    return a;
  }

  // True when the server closes the connection within the time, with nothing more to read.
  bool closed_by_peer(Clock::duration within) {
    auto until = Clock::now() + within;
    while (pending_.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

long status_field_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
  }
  return -1;
}

// Peak resident size during one attack, over the size before it.
class RssGrowth {
 public:
  RssGrowth() : before_kib_(status_field_kib("VmRSS:")) { std::ofstream("/proc/self/clear_refs") << "5"; }
  long mib() const { return (status_field_kib("VmHWM:") - before_kib_) / 1024; }

 private:
  long before_kib_;
};
long thread_count() { return status_field_kib("Threads:"); }

class HostileBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher = std::make_unique<app::Launcher>(app::build_command_table());
    ASSERT_TRUE(launcher->start_bridge());
    port = launcher->bridge().port();
  }
  void TearDown() override { launcher->stop(); }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string cookie() const { return "Cookie: lumo_token=" + launcher->bridge().token() + "\r\n"; }
  std::string call(const std::string& command, const std::string& body, const std::string& extra = "") const {
    return "POST /api/invoke/" + command + " HTTP/1.1\r\n" + host() + cookie() + extra +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string events_request(const std::string& extra = "") const {
    return "GET /api/events HTTP/1.1\r\n" + host() + cookie() + extra + "\r\n";
  }

  // get_state on a fresh connection, as the page would call it.
  ::testing::AssertionResult get_state_answers() {
    RawConn c(port);
    if (!c.connected() || !c.send(call("get_state", "{}"))) return ::testing::AssertionFailure() << "could not send";
    auto a = c.read_answer();
    if (!a) return ::testing::AssertionFailure() << "no answer within the time";
    if (a->status != 200) return ::testing::AssertionFailure() << "status " << a->status;
    return ::testing::AssertionSuccess();
  }

  size_t wait_for_subscribers(size_t wanted) {
    for (int i = 0; i < 500 && launcher->events().subscriber_count() != wanted; ++i) std::this_thread::sleep_for(10ms);
    return launcher->events().subscriber_count();
  }

  test::TempDataHome home;
  std::unique_ptr<app::Launcher> launcher;
  int port = 0;
};

TEST_F(HostileBridge, TricklingConnectionsNeitherStallCallsNorStayOpen) {
  constexpr int kTricklers = 100;
  std::vector<RawConn> slow;
  for (int i = 0; i < kTricklers; ++i) {
    slow.emplace_back(port);
    ASSERT_TRUE(slow.back().send("GET / HTTP/1.1\r\n"));
  }
  auto opened = Clock::now();
  EXPECT_TRUE(get_state_answers());
  std::this_thread::sleep_for(3s);
  for (int i = 0; i < kTricklers; ++i) EXPECT_TRUE(slow[i].send("X-Trickle-" + std::to_string(i) + ": 1\r\n"));
  EXPECT_TRUE(get_state_answers());
  // A request has to arrive whole within the read timeout (10 s); the tricklers are then closed.
  for (auto& c : slow) EXPECT_TRUE(c.closed_by_peer(opened + 15s - Clock::now()));
}

TEST_F(HostileBridge, FloodWithoutTheTokenClosesTheOldestButNotThePage) {
  // The page's own keep-alive connection has shown its cookie before the flood.
  RawConn page(port);
  ASSERT_TRUE(page.send(call("get_state", "{}")));
  ASSERT_EQ(page.read_answer()->status, 200);

  std::vector<RawConn> flood;
  for (int i = 0; i < 400; ++i) {
    flood.emplace_back(port);
    ASSERT_TRUE(flood.back().connected());
  }
  EXPECT_TRUE(get_state_answers());
  EXPECT_TRUE(flood.front().closed_by_peer(kAnswerWithin));
  // The newest connection still gets its page, and the page's connection still calls.
  ASSERT_TRUE(flood.back().send("GET / HTTP/1.1\r\n" + host() + "\r\n"));
  auto index = flood.back().read_answer();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  ASSERT_TRUE(page.send(call("get_state", "{}")));
  auto again = page.read_answer();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(HostileBridge, LineWithoutEndIsRefusedWithinBoundedMemory) {
  struct Case {
    const char* name;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"request line", "GET /"},
      {"header line", "GET / HTTP/1.1\r\n" + host() + "X-Pad: "},
  };
  const std::string block(kMiB, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RssGrowth growth;
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.start));
    // Up to 768 MiB, stopping as soon as the server has answered.
    for (int i = 0; i < 768 && !conn.readable(); ++i) {
      if (!conn.send(block)) break;
    }
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 431);
    EXPECT_EQ(a->body, "\"The request's headers are larger than the launcher accepts (16 KiB).\"");
    EXPECT_TRUE(a->has("Connection: close\r\n"));
    EXPECT_TRUE(conn.closed_by_peer(kAnswerWithin));
    EXPECT_LT(growth.mib(), kMaxGrowthMiB);
    EXPECT_TRUE(get_state_answers());
  }
}

TEST_F(HostileBridge, EventStreamsCostNoThreadsAndEndWithTheirPage) {
  ASSERT_TRUE(get_state_answers());  // the dispatcher's workers exist before counting threads
  const long threads_before = thread_count();
  constexpr int kStreams = 100;
  std::vector<RawConn> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.emplace_back(port);
    ASSERT_TRUE(streams.back().send(events_request()));
  }
  for (auto& s : streams) {
    ASSERT_TRUE(
        s.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, kAnswerWithin));
  }
  EXPECT_EQ(wait_for_subscribers(kStreams), static_cast<size_t>(kStreams));
  EXPECT_TRUE(get_state_answers());
  // A few threads may come and go with the calls; one per stream would be a hundred.
  EXPECT_LT(thread_count(), threads_before + 10);

  launcher->events().emit("ping", R"({"n":1})");
  for (auto& s : streams) {
    EXPECT_TRUE(s.read_until(
        [](const std::string& b) { return b.find("event: ping\ndata: {\"n\":1}\n\n") != std::string::npos; },
        kAnswerWithin));
  }

  streams.clear();
  EXPECT_EQ(wait_for_subscribers(0), 0u);

  // Streams opened and dropped at once, without reading anything.
  for (int i = 0; i < 500; ++i) {
    RawConn s(port);
    ASSERT_TRUE(s.send(events_request()));
  }
  EXPECT_TRUE(get_state_answers());
  EXPECT_EQ(wait_for_subscribers(0), 0u);
}

TEST_F(HostileBridge, BodyBeyondTheLimitIsRefusedChunkedOrNot) {
  struct Case {
    const char* name;
    std::string framing;
    bool chunked;
  };
  const std::vector<Case> cases = {
      {"chunked", "Transfer-Encoding: chunked\r\n", true},
      {"declared length", "Content-Length: " + std::to_string(200 * kMiB) + "\r\n", false},
  };
  const std::string block(kMiB, ' ');
  const std::string one_chunk = "100000\r\n" + block + "\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RssGrowth growth;
    RawConn conn(port);
    ASSERT_TRUE(conn.send("POST /api/invoke/get_state HTTP/1.1\r\n" + host() + cookie() + c.framing + "\r\n"));
    for (int i = 0; i < 200 && !conn.readable(); ++i) {
      if (!conn.send(c.chunked ? one_chunk : block)) break;
    }
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
    EXPECT_EQ(a->body, "\"The request body is larger than the launcher accepts (16 MiB).\"");
    EXPECT_TRUE(a->has("Connection: close\r\n"));
    EXPECT_TRUE(conn.closed_by_peer(kAnswerWithin));
    EXPECT_LT(growth.mib(), kMaxGrowthMiB);
  }
  EXPECT_TRUE(get_state_answers());
}

TEST_F(HostileBridge, DeepNestingIsRefusedBeforeParsing) {
  const std::string refused = "\"The arguments for command `get_state` nest deeper than 256 levels.\"";
  auto nested = [](int depth) { return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested(256), 200},
      {"one past the limit", nested(257), 400},
      {"brackets inside a string", "{\"x\":\"" + std::string(1000, '[') + "\"}", 200},
      {"escaped quote inside a string", "{\"x\":\"\\\"" + std::string(1000, '{') + "\"}", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(call("get_state", c.body)));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(a->body, refused);
      EXPECT_TRUE(a->has("Connection: close\r\n"));
    }
  }

  // 16 MB of nesting, sent from a small block so that only the server's memory is measured.
  constexpr std::size_t kHalf = 8'000'000;
  const std::string open_block(kMiB, '['), close_block(kMiB, ']');
  RssGrowth growth;
  RawConn conn(port);
  const std::size_t length = 5 + 2 * kHalf + 1;
  ASSERT_TRUE(conn.send("POST /api/invoke/get_state HTTP/1.1\r\n" + host() + cookie() +
                        "Content-Length: " + std::to_string(length) + "\r\n\r\n{\"x\":"));
  for (const auto* block : {&open_block, &close_block}) {
    for (std::size_t left = kHalf; left > 0;) {
      std::size_t n = std::min(left, block->size());
      ASSERT_TRUE(conn.send(std::string_view(*block).substr(0, n)));
      left -= n;
    }
  }
  ASSERT_TRUE(conn.send("}"));
  auto a = conn.read_answer(20s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->body, refused);
  EXPECT_LT(growth.mib(), kMaxGrowthMiB);
}

TEST_F(HostileBridge, EveryRefusalClosesItsConnection) {
  const std::string second = call("get_state", "{}");
  struct Case {
    const char* name;
    std::string first;
    int status;
  };
  const std::vector<Case> cases = {
      // The second request hides in the refused one's body: it must never be answered.
      {"foreign host", "POST /api/invoke/get_state HTTP/1.1\r\nHost: evil.example\r\n" + cookie() +
                           "Content-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second, 403},
      {"no token", "POST /api/invoke/get_state HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n{}", 403},
      {"foreign origin", call("get_state", "{}", "Origin: http://127.0.0.1:1\r\n"), 403},
      {"bad start token", "GET /?token=00 HTTP/1.1\r\n" + host() + "\r\n", 403},
      {"unreadable request", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.first + second));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_TRUE(a->has("Connection: close\r\n"));
    EXPECT_FALSE(a->has("Access-Control-"));
    EXPECT_TRUE(conn.closed_by_peer(kAnswerWithin));
  }
}

TEST_F(HostileBridge, OnlyTheLaunchersOwnPageMayFetch) {
  struct Case {
    std::string request;
    const char* site;
    int status;
  };
  const std::string start = "GET /?token=" + launcher->bridge().token() + " HTTP/1.1\r\n" + host();
  const std::vector<Case> cases = {
      // An <img> on another local port: same site, cookie sent, no Origin.
      {events_request("Sec-Fetch-Site: same-site\r\n"), "same-site", 403},
      {events_request("Sec-Fetch-Site: cross-site\r\n"), "cross-site", 403},
      {call("get_state", "{}", "Sec-Fetch-Site: none\r\n"), "none", 403},
      {call("get_state", "{}", "Sec-Fetch-Site: same-origin\r\n"), "same-origin", 200},
      {start + "Sec-Fetch-Site: none\r\n\r\n", "start address, none", 303},
      {start + "Sec-Fetch-Site: same-origin\r\n\r\n", "start address, same-origin", 303},
      {start + "Sec-Fetch-Site: same-site\r\n\r\n", "start address, same-site", 403},
      {start + "Sec-Fetch-Site: cross-site\r\n\r\n", "start address, cross-site", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.request));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a->body, "\"Refused: the request comes from a foreign page.\"");
    }
  }
  EXPECT_EQ(launcher->events().subscriber_count(), 0u);
}

}  // namespace
}  // namespace lumo
