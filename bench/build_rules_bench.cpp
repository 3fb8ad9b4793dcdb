// The build and builder rules run on every get_state; their memo tables should bring a repeated check
// down to a metadata query. Measures, in one run: the first check of a 64 MiB executable (a full
// hash), the repeated check, and the baseline of reading the executable's size and time directly.
// Prints medians and ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/identity.hpp"
#include "builder/rules.hpp"
#include "platform/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string sha(const std::string& s) {
  return lumo::platform::sha256_hex({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string tmpl = (fs::temp_directory_path() / "lumo-build-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());

  lumo::builder::BuilderIdentity identity{1, "bench", {{"input.txt", sha("input\n")}}};
  std::string exe_bytes(64u << 20, '\0');
  for (std::size_t i = 0; i < exe_bytes.size(); ++i) exe_bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  const auto exe = dir / "PogoNative.exe";
  write(exe, exe_bytes);
  const std::string disc = sha("main.dol");
  lumo::builder::BuilderChecks rules(identity);
  write(dir / "runtime-build.json", R"({"dol_sha256":")" + disc + R"(","builder_revision":"bench","builder_inputs":")" +
                                        rules.identity_digest() + R"(","executable_sha256":")" + sha(exe_bytes) + "\"}");

  std::vector<double> first, repeated, metadata;
  for (int run = 0; run < 5; ++run) {
    lumo::builder::BuilderChecks fresh(identity);
    first.push_back(seconds([&] {
      if (!fresh.is_build_current(exe, disc)) std::abort();
    }));
  }
  for (int i = 0; i < rounds; ++i) {
    repeated.push_back(seconds([&] {
      if (!rules.is_build_current(exe, disc)) std::abort();
    }));
    metadata.push_back(seconds([&] {
      std::error_code ec;
      volatile auto size = fs::file_size(exe, ec);
      volatile auto time = fs::last_write_time(exe, ec).time_since_epoch().count();
      (void)size;
      (void)time;
    }));
  }
  const double f = median(first), r = median(repeated), m = median(metadata);
  std::printf("first check (hashes 64 MiB): %.3f ms\n", f * 1e3);
  std::printf("repeated check (memo):       %.1f us\n", r * 1e6);
  std::printf("size + time query alone:     %.1f us\n", m * 1e6);
  std::printf("ratio repeated / first:      %.5f\n", r / f);
  std::printf("ratio repeated / metadata:   %.1f\n", r / m);
  fs::remove_all(dir);
  return 0;
}
