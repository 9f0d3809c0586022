// `kelcast view --receiver HOST:PORT`: asks the receiver for its screen
// through the reverse-screen service and shows it in a window (SDL2), for
// --seconds, --frames pictures, or until the window is closed, Ctrl-C or the
// receiver ends the stream. --record FILE.mp4 writes the H.264 stream as it
// arrives (no re-encoding). Mouse and keyboard in the window drive the
// receiver through the reverse remote control once the receiver names its
// control port. Prints a summary (text, or one JSON object with --json):
// pictures received and shown, their size and rate, the recording, the input
// sent, and each document the receiver offered (--documents DIR accepts
// them into DIR; without it they are refused). Exits non-zero when no
// picture was shown or the recording failed.
//
// The request names this PC's screen size as SDL sees its desktop; the view
// chooses no platform (it captures nothing and plays no sound).
//
// The window runs on the calling (main) thread; pictures come over from the
// renderer's thread through a LatestPicture slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelcast {

class ViewCommand {
 public:
  struct Options {
    std::string host;
    uint16_t port = 0;
    int seconds = 0;  // 0: until the window closes, Ctrl-C or the receiver ends it
    int frames = 0;   // stop after this many pictures shown; 0: no limit
    std::string record;  // MP4 file, empty: none
    std::string documents;  // folder for offered documents; empty: refused
    bool json = false;
    // The demo: once the first picture shows, a click at its centre and a key
    // press go into the window's event queue, as a user's would.
    bool scriptedInput = false;
    // Called after the view ends and before the summary is printed, to add
    // lines and keys of the caller's own (the demo's receiver side).
    std::function<void(std::vector<std::string>& lines, nlohmann::json& json)> addToSummary;
  };

  static int Run(const Options& options);
};

}  // namespace kelcast
