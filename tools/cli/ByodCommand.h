// `kelcast byod --receiver HOST:PORT`: the receiver's camera and microphone
// as this PC's (BYOD). --list prints the receiver's devices and ends. Else it
// starts the camera named by --camera and the microphone named by
// --microphone (a device's name or identifier; with neither, the first of
// each the receiver has), shows the camera in a window (SDL2, as
// `kelcast view` does), feeds the PC's virtual camera and audio drivers as
// the library does, and where the setting VirtualMicrophone is "pulseaudio"
// offers the microphone to every program as a PulseAudio source.
// --record FILE.mp4 writes the camera's H.264 and the microphone's AAC as
// they arrive (it needs the camera). Runs for --seconds, until Ctrl-C, the
// window is closed or the receiver ends its devices, then stops both sides
// and prints what arrived (text, or one JSON object with --json). Exits
// non-zero when a side did not start, nothing arrived, or the recording
// failed.
#pragma once

#include <cstdint>
#include <string>

namespace kelcast {

class ByodCommand {
 public:
  struct Options {
    std::string host;
    uint16_t port = 0;
    std::string camera;      // name or identifier; empty: see above
    std::string microphone;
    bool cameraGiven = false;
    bool microphoneGiven = false;
    bool list = false;
    std::string record;      // MP4 file, empty: none
    int seconds = 0;         // 0: until Ctrl-C, the window closes or the receiver ends
    bool json = false;
  };

  static int Run(const Options& options);
};

}  // namespace kelcast
