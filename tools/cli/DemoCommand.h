// `kelcast demo`: the receiver emulator and a reference host session in one
// process, talking over a real TCP control connection on 127.0.0.1. The host
// asks to cast, the receiver answers with its media ports, and the simulated
// desktop and a tone are cast to them for a few seconds; the receiver decodes
// what arrives and the demo prints what went each way.
#pragma once

class DemoCommand {
 public:
  static int Run(int seconds);
};
