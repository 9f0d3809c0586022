// A program for the Win32 process tests to start, count and end:
// `sleeper SECONDS [FILE]` writes FILE (its parameters reach it as given)
// and sleeps.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc >= 3) {
    std::FILE* f = std::fopen(argv[2], "w");
    if (!f) return 3;
    std::fprintf(f, "%d\n", argc);
    std::fclose(f);
  }
  ::Sleep(static_cast<DWORD>(std::atoi(argv[1])) * 1000);
  return 0;
}
