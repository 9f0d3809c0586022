// A host that chooses no platform, on a machine with no display: nothing is
// cast (every call fails) and the log says why. Its own program, as every
// test binary chooses the simulation first. Exit code 0 when all holds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/KelPlatform.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

using namespace kelcast;

int main() {
  TestEnv::Unset("DISPLAY");
  LogCapture log;
  std::vector<uint8_t> out;
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };
  check(KelPlatform::Chosen().empty(), "nothing chosen at start");
  check(!KelPlatform::Screen().RenderArea(RECT{0, 0, 64, 64}, {}, out), "no picture");
  check(KelPlatform::Chosen() == "none", "the first access chose none");
  const std::string why = KelPlatform::RealName().empty()
                              ? "this build has no real platform back ends"
                              : "no X display: DISPLAY is not set (choose \"sim\" explicitly";
  check(log.Count("Current: no platform was chosen and the real one cannot start: " + why, 3) == 1,
        "the choice's error is logged once");
  check(log.Count("no platform back end: ", 3) == 1, "the first failing call says why");
  int w = -1;
  int h = -1;
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  check(w == 0 && h == 0, "no display size");
  check(KelPlatform::Windows().EnumTopLevelWindows().empty(), "no windows");
  check(log.Count("no platform back end: ", 3) == 1, "later calls stay quiet");
  check(!KelAudioSystemFactory::Create()->GetDefaultAudioEndpoint(eRender, eConsole),
        "no sound endpoint");
  check(log.Count("no sound back end: ", 3) == 1, "the sound says why");
  // An explicit choice still works afterwards.
  check(KelPlatform::Choose("sim"), "sim can be chosen");
  check(KelPlatform::Screen().RenderArea(RECT{0, 0, 64, 64}, {}, out), "sim pictures");
  if (failures != 0) return 1;
  // Read by the test's verdict: a program that never ran says nothing.
  std::printf("all checks held\n");
  return 0;
}
