#include <cstdio>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[stand-in] arg %d: %s\n", i, argv[i]);
  return 0;
}
