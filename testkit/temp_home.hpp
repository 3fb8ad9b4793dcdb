#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumo::test {

// A fresh XDG_DATA_HOME for one test, removed afterwards.
class TempDataHome {
 public:
  TempDataHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "net.kitehollow.lumo-launcher"; }

 private:
  std::filesystem::path root_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace lumo::test
