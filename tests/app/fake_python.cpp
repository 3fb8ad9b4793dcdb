// The python.exe the Windows build tests put where the launcher looks for Python: a player's PC and
// Wine have no interpreter and no compiler. Started as `python.exe [-X utf8] clean_room_build.py
// --dest D --dol F ...`, it reports what it was handed in the stand-in builder's "[builder] ..."
// lines, then installs the stand-in game found beside itself (PogoNative.exe) as the build's
// executable with a runtime-build.json that the launcher's build rule accepts.
// LUMO_STAND_IN_BUILDER takes the stand-in builder's steps exit:N, no-exe, revision:TEXT, lines:N
// and sleep:MS.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "builder/identity.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumo;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string file_sha256(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return {};
  return platform::sha256_hex(
      std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

int fail(const std::string& why) {
  std::fprintf(stderr, "fake python: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = platform::utf8_arguments(argc, argv);
  args.erase(args.begin());  // the interpreter
  bool utf8 = false;
  if (args.size() >= 2 && args[0] == "-X" && args[1] == "utf8") {
    utf8 = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  say("[builder] args " + platform::json_text(nlohmann::ordered_json(args)));
  say("[builder] cwd " + platform::path_text(fs::current_path()));
  const auto self = platform::executable_path();
  say("[builder] python " + (self ? platform::path_text(*self) : std::string()));
  say(std::string("[builder] utf8 mode ") + (utf8 ? "1" : "0"));
  for (const char* name : {"PATH", "PYTHONHOME", "PYTHONPATH"}) {
    const auto value = platform::env_var(name);
    say(value ? "[builder] env " + std::string(name) + "=" + *value : "[builder] env " + std::string(name) + " unset");
  }
  if (const auto deps = option(args, "--deps"); !deps.empty()) say("[builder] deps " + deps);

  if (option(args, "--expected-builder-revision") != builder::identity().revision) return fail("another revision");
  std::string revision = builder::identity().revision;
  bool write_exe = true;
  const std::string steps = platform::env_var("LUMO_STAND_IN_BUILDER").value_or("");
  for (std::size_t start = 0; start < steps.size();) {
    auto end = steps.find(',', start);
    if (end == std::string::npos) end = steps.size();
    const std::string step = steps.substr(start, end - start);
    start = end + 1;
    const auto colon = step.find(':');
    const std::string name = step.substr(0, colon), value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (name == "exit") {
      say("[builder] stopping with exit code " + value + " as asked");
      return std::stoi(value);
    } else if (name == "no-exe") {
      write_exe = false;
    } else if (name == "revision") {
      revision = value;
    } else if (name == "lines") {
      for (int i = 1; i <= std::stoi(value); ++i) say("[builder] filler line " + std::to_string(i));
    } else if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    }
  }

  say("@progress|50|Installing the prebuilt game");
  if (!write_exe) return 0;
  const fs::path dest = platform::path_from_utf8(option(args, "--dest"));
  const fs::path exe = dest / "storage" / "toolchain" / "PogoNative.exe";
  std::error_code ec;
  fs::create_directories(exe.parent_path(), ec);
  fs::remove(exe, ec);  // the Windows C++ library's copy_file cannot overwrite
  if (!self || !fs::copy_file(self->parent_path() / "PogoNative.exe", exe, ec)) {
    return fail("cannot install PogoNative.exe: " + ec.message());
  }
  const nlohmann::ordered_json record = {
      {"dol_sha256", file_sha256(platform::path_from_utf8(option(args, "--dol")))},
      {"builder_revision", revision},
      {"builder_inputs", builder::identity_digest()},
      {"executable_sha256", file_sha256(exe)},
  };
  if (auto written = platform::write_file_atomic(exe.parent_path() / "runtime-build.json", platform::json_text(record, 2) + "\n");
      !written) {
    return fail(written.error());
  }
  say("@progress|100|Build complete");
  say("[builder] wrote " + platform::path_text(exe));
  return 0;
}
