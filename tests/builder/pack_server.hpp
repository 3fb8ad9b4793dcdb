/*
 * Runs a local HTTPS server as a child process for as long as the object lives. The constructor
 * makes a certificate, starts the script on a temporary folder and reads the port from its output;
 * after that, tests steer the server only through files in that folder. They put bodies at file(),
 * set how one is served with options(), and read back the paths that were asked for with
 * requests().
 */
#pragma once
// The builder-pack tests' HTTPS server (pack_server.py) with a certificate of its own that only
// these tests trust. Needs LUMO_PACK_SERVER, the script's path.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"

namespace lumo::test {

class PackServer {
 public:
  PackServer() {
    root_ = tmp_ / "www";
    std::filesystem::create_directories(root_);
    const std::string openssl = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                (tmp_ / "key.pem").string() + " -out " + cert().string() + " 2>/dev/null";
    if (std::system(openssl.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    auto child = platform::spawn({.program = "python3",
                                  .args = {LUMO_PACK_SERVER, root_.string(), cert().string(), (tmp_ / "key.pem").string()},
                                  .pipe_output = true});
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
    platform::close_descriptor(child_->take_stderr());
    out_ = child_->take_stdout();
    // The first output line is the port. Reading blocks until the server prints it; if the child
    // exits first, the line stays empty and the constructor throws.
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    port_ = line;
    if (port_.empty()) throw std::runtime_error("the pack server did not start");
  }
  ~PackServer() {
    // The kill comes before the wait, which would otherwise block on a server that is still
    // running.
    child_->kill_group();
    child_->wait();
    platform::close_descriptor(out_);
    std::error_code ec;
    std::filesystem::remove_all(tmp_.root(), ec);
  }
  std::filesystem::path cert() const { return tmp_ / "cert.pem"; }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + port_ + "/" + name; }
  std::filesystem::path file(const std::string& name) const { return root_ / name; }
  // The settings for a file lie next to it under its full name plus .json, so those for
  // manifest.json are in manifest.json.json.
  void options(const std::string& name, const nlohmann::ordered_json& j) const { spit(root_ / (name + ".json"), j.dump()); }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root_ / "requests.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Removes served files, their settings and the request log together, so nothing carries over
  // into the next case.
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(root_)) std::filesystem::remove_all(e.path());
  }

 private:
  struct Tmp {
    std::filesystem::path dir;
    Tmp() {
      // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
      std::string t = (std::filesystem::temp_directory_path() / "lumo-pack-XXXXXX").string();
      dir = mkdtemp(t.data());
    }
    std::filesystem::path operator/(const std::string& s) const { return dir / s; }
    const std::filesystem::path& root() const { return dir; }
  } tmp_;
  std::filesystem::path root_;
  std::shared_ptr<platform::Child> child_;
  int out_ = -1;
  std::string port_;
};

}  // namespace lumo::test
