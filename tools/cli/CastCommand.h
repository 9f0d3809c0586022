// `kelcast cast --receiver HOST:PORT`: the casting service towards a receiver
// in another process (anything speaking the control encoding, such as
// `kelcast receiver`), for --seconds or until Ctrl-C or until the receiver
// ends the cast, then the sender-side figures (text, or one JSON object with
// --json). It casts this machine's desktop and sound through the real
// platform (`--platform x11`, the default where built), or the simulated
// desktop and a 440 Hz tone (`--platform sim`). A platform that cannot start
// is an error (exit 1), never a silent switch to the simulation. Documents the
// receiver offers meanwhile are accepted into --documents DIR (refused
// without it) and reported one by one.
//
// A lost connection is repaired for up to --reconnect seconds (0: not at
// all). The ending is one line in words on standard error, and the exit code
// says which it was: 0 the cast ran its time, was stopped or the receiver
// ended it; 1 it did not start (or pushed nothing); 3 a connection was lost
// and not regained; 2 (from the command line) usage.
#pragma once

#include <cstdint>
#include <string>

namespace kelcast {

class CastCommand {
 public:
  struct Options {
    std::string host;
    uint16_t port = 0;
    int seconds = 0;          // 0: until Ctrl-C
    int sourceWidth = 1920;   // the simulated desktop
    int sourceHeight = 1080;
    bool json = false;
    int reconnectSeconds = 30;  // 0: the first loss ends the cast
    std::string platform;     // "sim" or the build's real one; empty: the real one, else sim
    std::string documents;    // folder for offered documents; empty: refused
  };

  static int Run(const Options& options);
};

}  // namespace kelcast
