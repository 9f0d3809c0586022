// `kelcast demo`: the receiver emulator, a reference host session and the
// casting service in one process, over a real TCP control connection on
// 127.0.0.1. The host asks to cast, the receiver answers with the ports it
// listens on, and the service casts the simulated desktop (a bouncing
// window) and a 440 Hz tone to them for a few seconds. The receiver decodes
// what arrives and writes it as an MP4 file and one picture as a PNG; the
// demo prints the figures of the cast (or one JSON object with --json).
// Exits non-zero when nothing was decoded.
//
// With --reverse it shows the emulator's screen instead: `kelcast view`
// against the built-in receiver, whose reverse-screen source serves numbered
// bars; once the first picture shows, a click at its centre and a key press go
// through the window to the receiver's remote-control port, and the demo says
// what the receiver recorded. --output then names the recording (none unless
// given).
#pragma once

#include <string>

namespace kelcast {

class DemoCommand {
 public:
  struct Options {
    int seconds = 3;
    int sourceWidth = 1920;    // the simulated desktop
    int sourceHeight = 1080;
    int receiverWidth = 1280;  // the receiver's display
    int receiverHeight = 720;
    int framesPerSecond = 40;  // asked for by the receiver
    std::string output = "kelcast-demo.mp4";  // the PNG goes beside it
    bool json = false;
    bool reverse = false;
    bool outputGiven = false;  // --output was on the command line
  };

  static int Run(const Options& options);

 private:
  static int RunReverse(const Options& options);
};

}  // namespace kelcast
