// A host on Windows that chooses no platform gets the win32 one when its
// desktop opens, and otherwise nothing, with the reason in the log; never the
// simulation. Its own program, as every test binary chooses the simulation
// first. `test_nochoice win32` or `test_nochoice none` also demands that
// outcome. Exit code 0 when all holds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/KelPlatform.h"
#include "support/LogCapture.h"

using namespace kelcast;

int main(int argc, char** argv) {
  const std::string expected = argc > 1 ? argv[1] : "";
  LogCapture log;
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };
  check(KelPlatform::Chosen().empty(), "nothing chosen at start");
  int w = 0;
  int h = 0;
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  const std::string chosen = KelPlatform::Chosen();
  check(expected.empty() || chosen == expected, "the outcome asked for");
  if (chosen == "win32") {
    check(log.Count("platform win32: Win32 desktop ", 1) == 1, "what was opened is logged");
    check(w > 0 && h > 0, "the desktop's size");
    check(KelPlatform::Windows().GetDesktopWindow() == ::GetDesktopWindow(), "the real desktop window");
  } else {
    check(chosen == "none", "no platform rather than the simulation");
    check(log.Count("Current: no platform was chosen and the real one cannot start: ", 3) == 1,
          "the reason is logged once");
    check(w == 0 && h == 0, "no display size");
  }
  check(KelPlatform::Choose("sim"), "sim can be chosen");
  std::printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
  return failures == 0 ? 0 : 1;
}
