#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelcast demo | receiver [--port N]\n");
    return 2;
  }
  std::fprintf(stderr, "kelcast: unknown command %s\n", argv[1]);
  return 2;
}
