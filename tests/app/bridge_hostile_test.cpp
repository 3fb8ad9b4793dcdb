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
// A chunked body of unknown size grows by doubling as it arrives, holding its old copy while it
// moves, and the sanitizers keep freed blocks resident for a while: up to twice the body, and room.
constexpr long kMaxChunkedGrowthMiB = 64;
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
  // `receive_buffer` (bytes, 0 for the system's) is set before connecting, so the window stays small.
  explicit RawConn(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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

  // The head of an answer that has no body (to HEAD); the bytes after it stay unread.
  std::optional<std::string> read_head_only(Clock::duration within = kAnswerWithin) {
    if (!read_until([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, within)) {
      return std::nullopt;
    }
    auto end = pending_.find("\r\n\r\n") + 4;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end);
    return head;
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

// One figure of the machine's TCP sockets from /proc/net/sockstat ("orphan", "mem" in pages, ...).
long tcp_sockstat(std::string_view name) {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word && word != "TCP:") {
  }
  long value = 0;
  while (in >> word) {
    if (word.ends_with(':')) break;
    in >> value;
    if (word == name) return value;
  }
  return -1;
}

class HostileBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher = std::make_unique<app::Launcher>(app::build_command_table());
    ASSERT_TRUE(launcher->start_bridge());
    port = launcher->bridge().port();
  }
  void TearDown() override { launcher->stop(); }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string session() const { return "X-Lumo-Session: " + launcher->bridge().session() + "\r\n"; }
  std::string call(const std::string& command, const std::string& body, const std::string& extra = "") const {
    return "POST /api/invoke/" + command + " HTTP/1.1\r\n" + host() + session() + extra +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string events_request(const std::string& extra = "") const {
    return "GET /api/events HTTP/1.1\r\n" + host() + session() + extra + "\r\n";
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

TEST_F(HostileBridge, FloodWithoutTheSessionClosesTheOldestButNotThePage) {
  // The page's own keep-alive connection has shown its session before the flood.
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
    long max_growth_mib;
  };
  const std::vector<Case> cases = {
      {"chunked", "Transfer-Encoding: chunked\r\n", true, kMaxChunkedGrowthMiB},
      {"declared length", "Content-Length: " + std::to_string(200 * kMiB) + "\r\n", false, kMaxGrowthMiB},
  };
  const std::string block(kMiB, ' ');
  const std::string one_chunk = "100000\r\n" + block + "\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RssGrowth growth;
    RawConn conn(port);
    ASSERT_TRUE(conn.send("POST /api/invoke/get_state HTTP/1.1\r\n" + host() + session() + c.framing + "\r\n"));
    for (int i = 0; i < 200 && !conn.readable(); ++i) {
      if (!conn.send(c.chunked ? one_chunk : block)) break;
    }
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
    EXPECT_EQ(a->body, "\"The request body is larger than the launcher accepts (16 MiB).\"");
    EXPECT_TRUE(a->has("Connection: close\r\n"));
    EXPECT_TRUE(conn.closed_by_peer(kAnswerWithin));
    EXPECT_LT(growth.mib(), c.max_growth_mib);
  }
  EXPECT_TRUE(get_state_answers());

  // Stalled chunked bodies hold what they sent, not the largest body each could become (even
  // address space set aside and never touched would count here).
  const long virtual_before = status_field_kib("VmSize:");
  std::vector<RawConn> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.emplace_back(port);
    ASSERT_TRUE(stalled.back().send("POST /api/invoke/get_state HTTP/1.1\r\n" + host() + session() +
                                    "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"x\":         1}\r\n"));
  }
  EXPECT_TRUE(get_state_answers());
  EXPECT_LT((status_field_kib("VmSize:") - virtual_before) / 1024, 64);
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
  ASSERT_TRUE(conn.send("POST /api/invoke/get_state HTTP/1.1\r\n" + host() + session() +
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
      {"foreign host", "POST /api/invoke/get_state HTTP/1.1\r\nHost: evil.example\r\n" + session() +
                           "Content-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second, 403},
      {"no session", "POST /api/invoke/get_state HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n{}", 403},
      {"foreign origin", call("get_state", "{}", "Origin: http://127.0.0.1:1\r\n"), 403},
      {"bad start ticket", "POST /api/session HTTP/1.1\r\n" + host() + "Content-Length: 14\r\n\r\n{\"ticket\":\"0\"}", 403},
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
  const std::string ticket = "{\"ticket\":\"" + std::string(64, '0') + "\"}";
  const std::string start = "POST /api/session HTTP/1.1\r\n" + host() + "Content-Length: " +
                            std::to_string(ticket.size()) + "\r\n";
  const std::vector<Case> cases = {
      // An <img> on another local port: same site, no Origin.
      {events_request("Sec-Fetch-Site: same-site\r\n"), "same-site", 403},
      {events_request("Sec-Fetch-Site: cross-site\r\n"), "cross-site", 403},
      {call("get_state", "{}", "Sec-Fetch-Site: none\r\n"), "none", 403},
      {call("get_state", "{}", "Sec-Fetch-Site: same-origin\r\n"), "same-origin", 200},
      {start + "Sec-Fetch-Site: none\r\n\r\n" + ticket, "ticket exchange, none", 403},
      {start + "Sec-Fetch-Site: cross-site\r\n\r\n" + ticket, "ticket exchange, cross-site", 403},
      {start + "Origin: http://127.0.0.1:1\r\n\r\n" + ticket, "ticket exchange, other port", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.request));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a->body, "\"Refused: the request comes from a foreign page.\"") << a->body;
    }
  }
  EXPECT_EQ(launcher->events().subscriber_count(), 0u);
}

TEST_F(HostileBridge, OddlyFramedOrAddressedRequestsAreAnsweredAndClosed) {
  // Hidden after each odd request: a whole second one, which must never be answered.
  const std::string second = call("get_state", "{}");
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string framing = "Refused: the request's body framing is not one the launcher accepts.";
  const std::string repeated = "Refused: the request repeats a header that may appear only once.";
  const std::string method = "Refused: the launcher does not answer this method.";
  auto post_with = [&](const std::string& headers) {
    return "POST /api/invoke/get_state HTTP/1.1\r\n" + host() + session() + headers + "\r\n" + "0\r\n\r\n" + second;
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"query without a path", "GET ?x HTTP/1.1\r\n" + host() + "\r\n", 400, "The request could not be read."},
      {"absolute target", "GET http://" + own + "/ HTTP/1.1\r\n" + host() + "\r\n", 400,
       "The request could not be read."},
      {"xchunked", post_with("Transfer-Encoding: xchunked\r\n"), 400, framing},
      {"identity", post_with("Transfer-Encoding: identity\r\n"), 400, framing},
      {"chunked, identity", post_with("Transfer-Encoding: chunked, identity\r\n"), 400, framing},
      // The HTTP parser itself refuses these two.
      {"two codings", post_with("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400,
       "The request could not be read."},
      {"chunked and a length", post_with("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 400,
       "The request could not be read."},
      {"second Host", call("get_state", "{}", "Host: " + own + "\r\n"), 400, repeated},
      {"second Origin", call("get_state", "{}", "Origin: http://" + own + "\r\nOrigin: http://" + own + "\r\n"), 400,
       repeated},
      {"second Sec-Fetch-Site", call("get_state", "{}", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: none\r\n"),
       400, repeated},
      {"second session", call("get_state", "{}", session()), 400, repeated},
      {"OPTIONS", "OPTIONS /api/invoke/get_state HTTP/1.1\r\n" + host() + "Origin: http://evil.example\r\n\r\n", 405,
       method},
      {"TRACE", "TRACE / HTTP/1.1\r\n" + host() + "\r\n", 405, method},
      {"CONNECT", "CONNECT " + own + " HTTP/1.1\r\n" + host() + "\r\n", 405, method},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.request + second));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, "\"" + c.message + "\"");
    EXPECT_TRUE(a->has("Connection: close\r\n"));
    EXPECT_FALSE(a->has("Access-Control-"));
    EXPECT_TRUE(conn.closed_by_peer(kAnswerWithin));
  }
  EXPECT_TRUE(get_state_answers());
}

TEST_F(HostileBridge, HeadAnswersTheHeadOfGetAlone) {
  RawConn conn(port);
  ASSERT_TRUE(conn.send("GET / HTTP/1.1\r\n" + host() + session() + "\r\n"));
  auto get = conn.read_answer();
  ASSERT_TRUE(get);
  ASSERT_EQ(get->status, 200);
  ASSERT_TRUE(conn.send("HEAD / HTTP/1.1\r\n" + host() + session() + "\r\n"));
  auto head = conn.read_head_only();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(head->find("Content-Length: " + std::to_string(get->body.size()) + "\r\n"), std::string::npos);
  // No body follows: the next answer on the connection starts right after the head.
  ASSERT_TRUE(conn.send(call("get_state", "{}")));
  auto next = conn.read_answer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(HostileBridge, EveryAnswerForbidsFramingAndSniffing) {
  const std::vector<std::string> wanted = {
      "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
      "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'; "
      "object-src 'none'\r\n",
      "X-Frame-Options: DENY\r\n", "Referrer-Policy: no-referrer\r\n", "Cross-Origin-Opener-Policy: same-origin\r\n",
      "Cross-Origin-Resource-Policy: same-origin\r\n", "X-Content-Type-Options: nosniff\r\n"};
  struct Case {
    const char* name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"page", "GET / HTTP/1.1\r\n" + host() + "\r\n"},
      {"missing file", "GET /nothing HTTP/1.1\r\n" + host() + "\r\n"},
      {"command", call("get_state", "{}")},
      {"refusal", "POST /api/invoke/get_state HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n"},
      {"event stream", events_request()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port);
    ASSERT_TRUE(conn.send(c.request));
    auto head = conn.read_head_only();
    ASSERT_TRUE(head);
    for (const auto& line : wanted) EXPECT_NE(head->find(line), std::string::npos) << line;
    EXPECT_EQ(head->find("Set-Cookie"), std::string::npos);
  }
}

TEST_F(HostileBridge, HugeArgumentsAreRefusedFastWithoutHoldingTheCommandThread) {
  auto keys = [](int n) {
    std::string body = "{";
    for (int i = 0; i < n; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return body + "}";
  };
  const std::string many = keys(120'000);
  RawConn big(port);
  auto sent = Clock::now();
  ASSERT_TRUE(big.send(call("save_settings", many)));
  // A short command-thread command queued behind it answers meanwhile.
  RawConn quick(port);
  ASSERT_TRUE(quick.send(call("game_running", "{}")));
  auto running = quick.read_answer();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->body, "false");
  auto refused = big.read_answer();
  auto took = Clock::now() - sent;
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "\"The arguments for command `save_settings` hold more than 65536 values.\"");
  // The quadratic parse this guards against took 24 s for these keys; linear takes milliseconds, and
  // the bound leaves room for sanitizers on a loaded two-core machine.
  constexpr auto kLinear = 10s;
  EXPECT_LT(took, kLinear) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // Just under the limit the arguments are read, in linear time, and the missing one is reported.
  RawConn under(port);
  sent = Clock::now();
  ASSERT_TRUE(under.send(call("save_settings", keys(65'000))));
  auto read = under.read_answer();
  took = Clock::now() - sent;
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body,
            "\"Invalid argument `settings` for command `save_settings`: the argument is missing.\"");
  EXPECT_LT(took, kLinear) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // A 16 MB list of ids costs the body and little more.
  std::string ids = "{\"ids\":[0";
  while (ids.size() < 16'000'000) ids += ",0";
  ids += "]}";
  RssGrowth growth;
  RawConn list(port);
  ASSERT_TRUE(list.send(call("export_tracks", ids)));
  auto a = list.read_answer(20s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "\"The arguments for command `export_tracks` hold more than 65536 values.\"");
  EXPECT_LT(growth.mib(), kMaxGrowthMiB);
}

TEST_F(HostileBridge, SlowReadersHoldNeitherKernelMemoryNorThePage) {
  const long mem_before = tcp_sockstat("mem");
  const long orphans_before = tcp_sockstat("orphan");
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += "GET /app.js HTTP/1.1\r\n" + host() + "\r\n";
  constexpr int kReaders = 400;
  std::vector<RawConn> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back(port, 1024);
    ASSERT_TRUE(readers.back().connected());
    ASSERT_TRUE(readers.back().send(pipelined));
  }
  std::this_thread::sleep_for(1s);
  // The launcher's own page, on a new connection, is not kept waiting behind them.
  auto asked = Clock::now();
  EXPECT_TRUE(get_state_answers());
  auto waited = Clock::now() - asked;
  EXPECT_LT(waited, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  // Unread answers once took ~480 KiB of kernel memory per reader; now at most a small send buffer
  // for each of the 128 the launcher keeps, and a small receive window for each reader here.
  const long grown_kib = (tcp_sockstat("mem") - mem_before) * 4;
  EXPECT_LT(grown_kib, 32 * 1024) << grown_kib << " KiB";
  readers.clear();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(tcp_sockstat("orphan") - orphans_before, 16);
  EXPECT_TRUE(get_state_answers());
}

}  // namespace
}  // namespace lumo
