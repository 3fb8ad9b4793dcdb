// The bridge under two attacks that once held it, each against a baseline measured in the same run:
// 1. Argument objects with many members (the parser's cost): a body of n members against a body of
//    the same size holding one string, both through the bridge, interleaved; and the library's own
//    ordered parse of the same member text, which is what reading arguments once cost.
// 2. Slow readers: 1000 connections that pipeline 50 GET /app.js each and never read. A new
//    connection's get_state on the attacked launcher against the same call on a second launcher in
//    this process that nobody attacks, interleaved; plus the machine's TCP memory and orphans.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int connect_to(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

void send_all(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// One call on a new connection, read to the end of its Content-Length body; the time in ms.
double call_ms(lumo::app::Launcher& l, const std::string& command, const std::string& body) {
  const int port = l.bridge().port();
  auto t0 = Clock::now();
  int fd = connect_to(port);
  send_all(fd, "POST /api/invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nX-Lumo-Session: " + l.bridge().session() + "\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string in;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto at = in.find("Content-Length: ");
    if (at != std::string::npos && in.size() >= end + 4 + std::stoul(in.substr(at + 16))) break;
  }
  ::close(fd);
  return ms_since(t0);
}

long tcp_sockstat(const std::string& name) {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word && word != "TCP:") {
  }
  long value = 0;
  while (in >> word && !word.empty() && word.back() != ':' ) {
    in >> value;
    if (word == name) return value;
  }
  return -1;
}

std::string members(int n) {
  std::string body = "{";
  for (int i = 0; i < n; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return body + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-bench-XXXXXX").string();
  std::filesystem::path home = mkdtemp(tmpl.data());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  lumo::app::Launcher attacked(lumo::app::build_command_table());
  lumo::app::Launcher quiet(lumo::app::build_command_table());
  if (!attacked.start_bridge() || !quiet.start_bridge()) return 1;

  std::printf("== arguments with many members (medians of %d, interleaved)\n", rounds);
  for (int n : {20'000, 65'000, 120'000}) {
    const std::string many = members(n);
    const std::string flat = "{\"k\":\"" + std::string(many.size() - 8, 'a') + "\"}";
    std::vector<double> m, f;
    for (int i = 0; i < rounds; ++i) {
      m.push_back(call_ms(attacked, "save_settings", many));
      f.push_back(call_ms(attacked, "save_settings", flat));
    }
    std::printf("%7d members (%4zu KB): %8.2f ms   one string of that size: %6.2f ms   ratio %5.2f\n", n,
                many.size() / 1000, median(m), median(f), median(m) / median(f));
  }
  {
    const std::string text = members(20'000);
    auto t0 = Clock::now();
    auto parsed = nlohmann::ordered_json::parse(text);
    std::printf("the library's ordered parse of 20000 members, as arguments were read before: %.1f ms (%zu)\n",
                ms_since(t0), parsed.size());
  }

  std::printf("== slow readers: 1000 connections pipelining 50 GET /app.js, 1 KiB receive window\n");
  const long mem_before = tcp_sockstat("mem"), orphans_before = tcp_sockstat("orphan");
  const int port = attacked.bridge().port();
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> readers;
  for (int i = 0; i < 1000; ++i) {
    readers.push_back(connect_to(port, 1024));
    send_all(readers.back(), pipelined);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> under, calm;
  for (int i = 0; i < rounds * 10; ++i) {
    under.push_back(call_ms(attacked, "get_state", "{}"));
    calm.push_back(call_ms(quiet, "get_state", "{}"));
  }
  const long mem_kib = (tcp_sockstat("mem") - mem_before) * 4;
  std::printf("new connection's get_state: attacked %.2f ms, unattacked %.2f ms, ratio %.2f (target: under 100 ms)\n",
              median(under), median(calm), median(under) / median(calm));
  std::printf("worst attacked call: %.2f ms\n", *std::max_element(under.begin(), under.end()));
  std::printf("TCP memory during the attack: +%ld KiB (both ends; the readers' own windows included)\n", mem_kib);
  for (int fd : readers) ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("orphaned sockets after the readers left: %+ld\n", tcp_sockstat("orphan") - orphans_before);
  attacked.stop();
  quiet.stop();
  std::filesystem::remove_all(home);
  return 0;
}
