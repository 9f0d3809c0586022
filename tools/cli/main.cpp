// kelcast: the command line of the library.
//   kelcast demo               receiver emulator and reference host in one process
//   kelcast receiver [--port N] run the receiver emulator until interrupted
//   kelcast send FILE... --receiver HOST:PORT [--downloads DIR] [--json]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "kelcast/KelVersion.h"
#include "tools/cli/DemoCommand.h"
#include "tools/cli/ReceiverCommand.h"
#include "tools/cli/SendCommand.h"

namespace {
int Usage() {
  std::fprintf(stderr,
               "usage: kelcast demo [--seconds N]\n"
               "       kelcast receiver [--port N]\n"
               "       kelcast send FILE... --receiver HOST:PORT [--downloads DIR] [--json]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "--version") return std::printf("kelcast %s\n", kelcast_version()) < 0;
  // The log goes to stderr; the commands print their own story on stdout.
  // KELCAST_VERBOSE=1 shows every log line too.
  const char* verbose = std::getenv("KELCAST_VERBOSE");
  if (!verbose || std::strcmp(verbose, "1") != 0) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    av_log_set_level(AV_LOG_ERROR);
  }
  if (command == "demo") {
    int seconds = 3;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
        seconds = std::atoi(argv[++i]);
      } else {
        return Usage();
      }
    }
    if (seconds < 1 || seconds > 3600) return Usage();
    return DemoCommand::Run(seconds);
  }
  if (command == "receiver") {
    int port = 0;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
        port = std::atoi(argv[++i]);
      } else {
        return Usage();
      }
    }
    if (port < 0 || port > 65535) return Usage();
    return ReceiverCommand::Run(static_cast<uint16_t>(port));
  }
  if (command == "send") return SendCommand::Run(argc - 1, argv + 1);
  return Usage();
}
