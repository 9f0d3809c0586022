// A program for the Win32 process tests to start, count and end:
// `sleeper SECONDS [FILE]` writes FILE (its parameters reach it as given)
// and sleeps. A GUI program, so that starting it makes no console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2) return 2;
  if (__argc >= 3) {
    std::FILE* f = std::fopen(__argv[2], "w");
    if (!f) return 3;
    std::fprintf(f, "%d\n", __argc);
    std::fclose(f);
  }
  ::Sleep(static_cast<DWORD>(std::atoi(__argv[1])) * 1000);
  return 0;
}
