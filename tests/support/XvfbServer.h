// An Xvfb server for one test: a free display number (Xvfb picks it and
// tells through -displayfd), a 24-bit screen with MIT-SHM, Composite, RANDR
// and XTEST, no TCP. Started by pid, stopped by it.
#pragma once

#include <string>

#include "support/TestProcess.h"

namespace kelcast {

class XvfbServer {
 public:
  ~XvfbServer() { Stop(); }
  // False with `error` when Xvfb cannot start (missing, or no display came up
  // within 10 s).
  bool Start(int width, int height, std::string& error);
  // Stops it and removes its folder (its log).
  void Stop();
  const std::string& Display() const { return display_; }  // ":N"
  pid_t Pid() const { return process_.Pid(); }

 private:
  TestProcess process_;
  std::string display_;
  std::string folder_;
};

}  // namespace kelcast
