// The parts of the HTTPS client that need no server: URL parsing, a refused connection and a
// silent one. The downloads themselves are tested through the builder pack against a local TLS
// server.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/https.hpp"

namespace lumo {
namespace {

#ifdef _WIN32
using socklen_t = int;
#endif

// A listener that never accepts: the system completes the connection in its backlog, and the TLS
// handshake then waits for an answer that never comes.
class SilentListener {
 public:
  SilentListener() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
#ifdef _WIN32
    ::closesocket(fd_);
    ::WSACleanup();
#else
    ::close(fd_);
#endif
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/pack.zip"; }

 private:
#ifdef _WIN32
  SOCKET fd_;
#else
  int fd_;
#endif
  unsigned port_ = 0;
};

TEST(ParseUrl, GivesTheLowerCaseSchemeAndTheHostOrTheParsersError) {
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    const char* scheme;
    const char* host;
  };
  const Case cases[] = {
      {"https with a path", "https://example.com/packs/pack.zip", true, "https", "example.com"},
      {"upper-case scheme, port, query and fragment", "HTTPS://example.com:8443/a?b=1#c", true, "https", "example.com"},
      {"an address", "https://127.0.0.1/x", true, "https", "127.0.0.1"},
      {"plain http is still a URL", "http://example.com/", true, "http", "example.com"},
      {"another scheme is still a URL", "ftp://example.com/pack.zip", true, "ftp", "example.com"},
      {"no scheme", "pack.zip", false, "", ""},
      {"no scheme before the colon", "::", false, "", ""},
      {"empty", "", false, "", ""},
      {"a NUL inside", std::string("https://exam\0ple.com/", 21), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = platform::parse_url(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << (url ? url->scheme : url.error());
    if (c.ok) {
      EXPECT_EQ(url->scheme, c.scheme);
      // Windows knows the host only of http and https addresses.
      if (url->scheme == "http" || url->scheme == "https") {
        EXPECT_EQ(url->host, c.host);
      }
    } else {
      EXPECT_FALSE(url.error().empty());
    }
  }
#ifndef _WIN32
  // libcurl's own words, which the builder pack passes on to the user.
  EXPECT_EQ(platform::parse_url(std::string("https://a\0b", 11)).error(), "Malformed input to a URL function");
#endif
}

platform::HttpsClient make_client() {
  auto client = platform::HttpsClient::create({"PogoLauncher/0.1.1", {}});
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

// Port 1 (tcpmux) has no listener on any machine these tests run on.
TEST(HttpsClient, AClosedPortFailsAtOnceWithoutABody) {
  auto client = make_client();
  bool called = false;
  const auto started = std::chrono::steady_clock::now();
  const auto result = client.get("https://127.0.0.1:1/manifest.json", [&](auto) {
    called = true;
    return true;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, platform::kHttpsConnectTimeout);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.body_started);
  EXPECT_FALSE(result.stopped_by_caller);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(called);
  EXPECT_FALSE(client.announced_length().has_value());
}

// The tick is what keeps a deadline and a cancel while the network says nothing.
TEST(HttpsClient, ATickStopsATransferThatHearsNothing) {
  SilentListener server;
  auto client = make_client();
  int ticks = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto result = client.get(server.url(), [](auto) { return true; }, [&] { return ++ticks < 4; });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.stopped_by_caller);
  EXPECT_FALSE(result.body_started);
  EXPECT_EQ(ticks, 4);
  EXPECT_GE(took, 3 * platform::kHttpsTickPeriod);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(HttpsClient, RefusesAnAddressThatIsNotHttps) {
  auto client = make_client();
  const auto result = client.get("http://127.0.0.1:1/manifest.json", [](auto) { return true; });
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.body_started);
#ifdef _WIN32
  EXPECT_EQ(result.error, "only https addresses are fetched");
#else
  EXPECT_EQ(result.error, "Protocol \"http\" not supported or disabled in libcurl");
#endif
}

}  // namespace
}  // namespace lumo
