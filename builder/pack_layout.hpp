#pragma once
// How a builder pack and the builder's command line look on each system the launcher runs on.
// Everything else about packs and builds is the same everywhere.
#include <string_view>

namespace lumo::builder {

#ifdef _WIN32
inline constexpr std::string_view kPackPlatform = "windows-x86_64";
// The pack's Python, and the folders that lead the builder's PATH, in order. Written with the
// system's separator, since they reach the builder's PATH and arguments as text.
inline constexpr std::string_view kPackPython = R"(toolchain\python\python.exe)";
inline constexpr std::string_view kPackToolFolders[] = {R"(toolchain\mingw64\bin)", R"(toolchain\python)"};
inline constexpr std::string_view kPackCmake = R"(toolchain\mingw64\bin\cmake.exe)";
inline constexpr std::string_view kPackNinja = R"(toolchain\mingw64\bin\ninja.exe)";
// Without a pack, the Python the user has on PATH.
inline constexpr std::string_view kSystemPython = "python";
inline constexpr char kSearchPathSeparator = ';';
#else
inline constexpr std::string_view kPackPlatform = "linux-x86_64";
inline constexpr std::string_view kPackPython = "toolchain/python/bin/python3";
inline constexpr std::string_view kPackToolFolders[] = {"toolchain/bin", "toolchain/python/bin"};
inline constexpr std::string_view kPackCmake = "toolchain/bin/cmake";
inline constexpr std::string_view kPackNinja = "toolchain/bin/ninja";
inline constexpr std::string_view kSystemPython = "python3";
inline constexpr char kSearchPathSeparator = ':';
#endif

}  // namespace lumo::builder
