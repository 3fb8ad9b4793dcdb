# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so std::thread,
# std::mutex and std::condition_variable work), tests run under wine64.
#   cmake -S . -B out-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake
# The third-party libraries come from scripts/windows-deps, which installs them into one prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMO_WINDOWS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMO_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMO_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMO_WINDOWS_TRIPLET}-windres)

# Same default as scripts/windows-deps; the environment variable is read when the cache is first made.
if(DEFINED ENV{LUMO_WINDOWS_DEPS} AND NOT "$ENV{LUMO_WINDOWS_DEPS}" STREQUAL "")
  set(_lumo_default_deps "$ENV{LUMO_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_lumo_default_deps "$ENV{XDG_CACHE_HOME}/lumo-launcher/windows-deps")
else()
  set(_lumo_default_deps "$ENV{HOME}/.cache/lumo-launcher/windows-deps")
endif()
set(LUMO_WINDOWS_DEPS "${_lumo_default_deps}" CACHE PATH "Prefix of the Windows libraries built by scripts/windows-deps")
# try_compile projects read this file again with a fresh cache: hand the choice on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMO_WINDOWS_DEPS)

# The prefix first: its libz.a must win over the sysroot's zlib import library.
set(CMAKE_FIND_ROOT_PATH "${LUMO_WINDOWS_DEPS}" /usr/${LUMO_WINDOWS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The sysroot also holds zlib1.dll and its import library; the exe links zlib in instead.
set(ZLIB_USE_STATIC_LIBS ON)

# pkg_check_modules sees only the prefix's .pc files, with the libraries static libraries need.
set(PKG_CONFIG_EXECUTABLE "${LUMO_WINDOWS_DEPS}/bin/${LUMO_WINDOWS_TRIPLET}-pkg-config" CACHE FILEPATH "")

# liblzma's header marks its functions dllimport unless told the library is static.
set(CMAKE_C_FLAGS_INIT "-DLZMA_API_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DLZMA_API_STATIC")
# libgcc, libstdc++ and winpthread linked in, so an exe runs without mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests (add_test, gtest_discover_tests) run the .exe under wine64: headless (no DISPLAY needed),
# without the Mono and Gecko install prompts, and in a prefix of its own, made once by
# scripts/windows-deps (the first start of a new prefix takes about ten seconds).
find_program(LUMO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMO_WINE64)
  set(LUMO_WINE64 /usr/lib/wine/wine64)
endif()
set(LUMO_WINE_PREFIX "${LUMO_WINDOWS_DEPS}/wine-prefix" CACHE PATH "WINEPREFIX the tests run in")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMO_WINE_PREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env "WINEPREFIX=${LUMO_WINE_PREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
  "${LUMO_WINE64}")
