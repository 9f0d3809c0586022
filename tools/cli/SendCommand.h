// `kelcast send FILE... --receiver HOST:PORT [--downloads DIR] [--json]`:
// connects a reference host session to the receiver, offers each file in
// turn and uploads it when the receiver answers; files the receiver offers
// meanwhile go to DIR (refused without --downloads). On a terminal each
// transfer shows a progress bar on standard error; --json prints one result
// object per file on standard output instead of the result lines. The
// library removes each file whose upload was confirmed, so it is handed a
// hard link or a copy in a private temporary folder (UploadStaging): the
// user's files stay as they were.
//
// It takes Ctrl-C with a handler of its own (the signals stay unblocked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelcast {

class SendCommand {
 public:
  struct Options {
    std::vector<std::string> files;
    std::string host;  // an IPv4 address
    uint16_t port = 0;
    std::string downloads;  // empty: the receiver's offers are refused
    bool json = false;
  };

  // Exit code 0 when every file was done, 1 otherwise.
  static int Run(const Options& options);
};

}  // namespace kelcast
