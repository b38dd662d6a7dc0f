// Stands in for an installed application: writes each argument between
// brackets on a line of its own, then exits with status 3.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 3;
}
