// `kelcast receiver`: the receiver emulator on its own, with its casting
// side: it listens on a control port and on real media, congestion-control
// and touch ports, announces its display, prints every control message, and
// when it stops (Ctrl-C, or after --seconds) prints what it decoded and, with
// --record, writes it as an MP4 file. Its HTTP server takes the uploads it
// accepts (kept in --uploads DIR when given) and serves the files it offers;
// after the first message a PC sends on a connection, it offers that PC the
// --offer-file files for download and each --offer-document document. It
// also serves a BYOD camera and microphone (ByodDevice) for `kelcast byod`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelcast {

class ReceiverCommand {
 public:
  struct Options {
    uint16_t port = 0;       // 0: any free port (printed)
    int seconds = 0;         // 0: until Ctrl-C
    int width = 1280;        // the display it announces
    int height = 720;
    int framesPerSecond = 40;
    std::string mp4;         // empty: none written
    std::string uploads;     // empty: uploads are counted, not kept
    std::vector<std::string> offerFiles;      // offered for download (group 20)
    std::vector<std::string> offerDocuments;  // offered as documents (group 11)
  };

  static int Run(const Options& options);
};

}  // namespace kelcast
