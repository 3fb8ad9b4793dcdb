// get_state round trips over the bridge, with a prepared game, against bare HTTP round trips (a 404 for an unknown page
// file) to the same server on the same reused connection. Prints median and 99th percentile of
// each and their ratios; the median ratio should stay within 2x.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "game/game_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-bench-XXXXXX").string();
  std::filesystem::path home = mkdtemp(tmpl.data());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  // A prepared game, as a player has one: get_state then reads the release and the game folder.
  const auto game = home / "net.kitehollow.lumo-launcher" / "game";
  std::filesystem::create_directories(game / "SKQP4Z" / "sys");
  std::ofstream(game / "active-release") << "SKQP4Z";
  std::ofstream(game / "SKQP4Z" / "sys" / "main.dol") << "bench main.dol";
  std::ofstream(lumo::game::GameFolder(game / "SKQP4Z").ready_marker()) << lumo::game::active_release().main_dol_sha256;
  // A player's game folder was prepared long ago; files written in the last two seconds are read anew on
  // every query, since their times cannot yet tell a second change from the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  double ratio_median = 0;
  {
    lumo::app::Launcher launcher(lumo::app::build_command_table());
    if (!launcher.start_bridge()) return 1;
    httplib::Client cli("127.0.0.1", launcher.bridge().port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    httplib::Headers auth{{"X-Lumo-Session", launcher.bridge().session()}};

    std::vector<double> bare, state;
    auto time_one = [](auto&& fn) {
      auto t0 = Clock::now();
      fn();
      return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    // Warm up both paths, then alternate so drift affects both equally.
    if (!lumo::game::game_ready()) std::abort();
    for (int i = 0; i < 200; ++i) {
      cli.Get("/no-such-file", auth);
      cli.Post("/api/invoke/get_state", auth, "{}", "application/json");
    }
    for (int i = 0; i < rounds; ++i) {
      bare.push_back(time_one([&] {
        auto r = cli.Get("/no-such-file", auth);
        if (!r || r->status != 404) std::abort();
      }));
      state.push_back(time_one([&] {
        auto r = cli.Post("/api/invoke/get_state", auth, "{}", "application/json");
        if (!r || r->status != 200) std::abort();
      }));
    }
    // The command alone, without HTTP: what no transport can take off the get_state round trip.
    std::vector<double> direct;
    for (int i = 0; i < rounds; ++i) {
      direct.push_back(time_one([&] {
        if (!launcher.dispatcher().call(std::string("get_state"), std::string("{}"))) std::abort();
      }));
    }
    double bm = percentile(bare, 0.5), b99 = percentile(bare, 0.99);
    double sm = percentile(state, 0.5), s99 = percentile(state, 0.99);
    ratio_median = sm / bm;
    std::printf("rounds: %d\n", rounds);
    std::printf("bare HTTP round trip  median %8.1f us  p99 %8.1f us\n", bm, b99);
    std::printf("get_state round trip  median %8.1f us  p99 %8.1f us\n", sm, s99);
    std::printf("get_state, no HTTP    median %8.1f us  p99 %8.1f us\n", percentile(direct, 0.5),
                percentile(direct, 0.99));
    std::printf("ratio get_state/bare  median %8.2f     p99 %8.2f   (median target: within 2x)\n", sm / bm,
                s99 / b99);
    launcher.stop();
  }
  std::filesystem::remove_all(home);
  return ratio_median > 0 ? 0 : 1;
}
