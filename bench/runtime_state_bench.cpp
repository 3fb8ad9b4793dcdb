// get_state with the runtime set to a 1 GiB build in `builds` and a builder found: every call checks
// the build and the builder. Measures in one run:
//   the first call (the build rule hashes the whole executable) against `sha256sum` of the same file;
//   later calls (memo hits) against bare HTTP round trips to the same server.
// Targets: the first call within 1.2x of sha256sum, later calls within 2x of a bare round trip.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "builder/identity.hpp"
#include "platform/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

template <class F>
double micros(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::string sha(const std::string& s) {
  return lumo::platform::sha256_hex({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

// Writes `size` bytes of a cheap pseudo-random pattern and returns their SHA-256.
std::string write_executable(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  lumo::platform::Sha256 hash;
  std::vector<unsigned char> block(1 << 20);
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>((done + i) * 2654435761u >> 24);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    hash.update(block);
  }
  return hash.hex();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int cold_runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string tmpl = (fs::temp_directory_path() / "lumo-state-bench-XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("POGO_NATIVE_BUILDER_ROOT", LUMO_STAGED_BUILDER, 1);
  const fs::path data = home / "net.kitehollow.lumo-launcher";

  // A prepared game (only what the rules read) and a current build of 1 GiB for it.
  const std::string dol = "bench main.dol";
  const std::string disc = sha(dol);
  write(data / "game" / "SKQP4Z" / "sys" / "main.dol", dol);
  write(data / "game" / "SKQP4Z" / ".pogo-launcher-ready", disc);
  const fs::path exe = data / "builds" / lumo::builder::build_folder_name(disc) / "storage" / "toolchain" / "PogoNative.exe";
  const std::string exe_sha = write_executable(exe, std::size_t{1} << 30);
  write(exe.parent_path() / "runtime-build.json",
        R"({"dol_sha256":")" + disc + R"(","builder_revision":")" + lumo::builder::identity().revision +
            R"(","builder_inputs":")" + lumo::builder::identity_digest() + R"(","executable_sha256":")" + exe_sha + "\"}");
  write(data / "settings.json", "{\n  \"runtime_override\": \"" + exe.string() + "\"\n}\n");

  const std::string sha256sum = "sha256sum '" + exe.string() + "' > /dev/null";
  std::vector<double> cold, tool;
  bool ok = true;
  for (int run = 0; run < cold_runs; ++run) {
    // Both read the file from the page cache: the first run of sha256sum warms it. A new
    // modification time makes the launcher's remembered digest stale, so each first call hashes.
    fs::last_write_time(exe, fs::file_time_type::clock::now());
    tool.push_back(micros([&] { ok = ok && std::system(sha256sum.c_str()) == 0; }));
    lumo::app::Launcher launcher(lumo::app::build_command_table());
    cold.push_back(micros([&] {
      auto r = launcher.dispatcher().call(std::string("get_state"), std::string("{}"));
      ok = ok && r && std::get<lumo::core::ordered_json>(*r)["runtime_ready"] == true;
    }));
  }
  if (!ok) {
    std::fprintf(stderr, "bench: the build was not reported ready\n");
    return 1;
  }

  double hit_ratio = 0;
  {
    lumo::app::Launcher launcher(lumo::app::build_command_table());
    if (!launcher.start_bridge()) return 1;
    httplib::Client cli("127.0.0.1", launcher.bridge().port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    httplib::Headers auth{{"X-Lumo-Session", launcher.bridge().session()}};
    std::vector<double> bare, state;
    for (int i = 0; i < 100; ++i) {
      cli.Get("/no-such-file", auth);
      auto r = cli.Post("/api/invoke/get_state", auth, "{}", "application/json");
      if (!r || r->status != 200 || r->body.find("\"runtime_ready\":true") == std::string::npos ||
          r->body.find("\"builder_available\":true") == std::string::npos) {
        std::fprintf(stderr, "bench: get_state did not report a ready build and a builder\n");
        return 1;
      }
    }
    for (int i = 0; i < rounds; ++i) {
      bare.push_back(micros([&] {
        if (auto r = cli.Get("/no-such-file", auth); !r || r->status != 404) std::abort();
      }));
      state.push_back(micros([&] {
        if (auto r = cli.Post("/api/invoke/get_state", auth, "{}", "application/json"); !r || r->status != 200) std::abort();
      }));
    }
    const double bm = percentile(bare, 0.5), sm = percentile(state, 0.5);
    hit_ratio = sm / bm;
    std::printf("rounds: %d\n", rounds);
    std::printf("bare HTTP round trip         median %9.1f us  p99 %9.1f us\n", bm, percentile(bare, 0.99));
    std::printf("get_state, memo hits         median %9.1f us  p99 %9.1f us\n", sm, percentile(state, 0.99));
    std::printf("ratio memo hit / bare        median %9.2f    (target: within 2x)\n", hit_ratio);
    launcher.stop();
  }
  const double cm = percentile(cold, 0.5), tm = percentile(tool, 0.5);
  std::printf("first get_state (1 GiB hash) median %9.1f ms\n", cm / 1000);
  std::printf("sha256sum of the same file   median %9.1f ms\n", tm / 1000);
  std::printf("ratio first call / sha256sum median %9.2f    (target: within 1.2x)\n", cm / tm);
  fs::remove_all(home);
  return 0;
}
