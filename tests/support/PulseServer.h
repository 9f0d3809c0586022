// A PulseAudio daemon for one test, as root without a user session: its own
// runtime folder, an anonymous native socket in it and a null sink "cast"
// (44100 Hz stereo) as the default sink. Start exports PULSE_SERVER (and
// the runtime paths) in this process, so libpulse, paplay and pactl reach it.
// Started by pid, stopped by it; the folder is removed.
#pragma once

#include <string>

#include "support/TestProcess.h"

namespace kelcast {

class PulseServer {
 public:
  ~PulseServer() { Stop(); }
  bool Start(std::string& error);
  void Stop();
  const std::string& Server() const { return server_; }  // "unix:DIR/native"
  const std::string& Folder() const { return folder_; }
  // pactl with these arguments against this server: its exit code.
  int Pactl(const std::vector<std::string>& args);

 private:
  TestProcess process_;
  std::string folder_;
  std::string server_;
};

}  // namespace kelcast
