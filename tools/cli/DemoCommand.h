// `kelcast demo`: the receiver emulator and a reference host session in one
// process, talking over a real TCP control connection on 127.0.0.1.
#pragma once

class DemoCommand {
 public:
  static int Run();
};
