// kelcast: the command line of the library.
//   kelcast demo       receiver emulator, reference host and casting service in one process
//   kelcast receiver   the receiver emulator on its own, until interrupted
//   kelcast cast       the casting service towards a receiver in another process
//                      (this desktop and its sound, or --platform sim)
//   kelcast send       offer and upload files to a receiver
//   kelcast view       show a receiver's screen in a window and drive it
//   kelcast --version  the library's version
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "kelcast/KelVersion.h"
#include "platform/KelPlatform.h"
#include "tools/cli/CastCommand.h"
#include "tools/cli/DemoCommand.h"
#include "tools/cli/ReceiverCommand.h"
#include "tools/cli/SendCommand.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/ViewCommand.h"

namespace {

// "1920x1080" into two positive sizes.
CLI::Option* AddSize(CLI::App* app, const std::string& name, int* width, int* height,
                     const std::string& help) {
  return app
      ->add_option_function<std::string>(
          name,
          [width, height](const std::string& text) {
            int w = 0, h = 0;
            char x = 0, extra = 0;
            if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 ||
                (x != 'x' && x != 'X') || w < 16 || h < 16 || w > 7680 || h > 4320)
              throw CLI::ValidationError(text, "expected WIDTHxHEIGHT, 16x16 to 7680x4320");
            *width = w;
            *height = h;
          },
          help)
      ->type_name("WxH");
}

// "IPv4:PORT" into a host and a port.
CLI::Option* AddReceiver(CLI::App* app, std::string* host, uint16_t* port) {
  return app
      ->add_option_function<std::string>(
          "--receiver",
          [](const std::string&) {},  // taken by the check, which sees the text first
          "the receiver's control address, IPv4:PORT")
      ->required()
      ->check([host, port](const std::string& text) {
        return CastCommand::ParseReceiver(text, host, port) ? std::string()
                                                            : std::string("expected IPv4:PORT");
      });
}

}  // namespace

int main(int argc, char** argv) {
  // The log goes to stderr; the commands print their own story (or JSON) on
  // stdout. KELCAST_VERBOSE=1 shows every log line too.
  const char* verbose = std::getenv("KELCAST_VERBOSE");
  if (!verbose || std::strcmp(verbose, "1") != 0) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    av_log_set_level(AV_LOG_ERROR);
  }
  // `send` parses its own command line and takes Ctrl-C with a handler of
  // its own, so it runs before the other verbs block the signals.
  if (argc >= 2 && std::strcmp(argv[1], "send") == 0) return SendCommand::Run(argc - 1, argv + 1);
  SignalWait::Block();  // before any thread starts

  CLI::App app{"kelcast: screen casting from this PC to a receiver"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kelcast ") + kelcast_version());
  app.footer("kelcast send FILE... --receiver HOST:PORT [--downloads DIR] [--json]: offer and\n"
             "upload files to a receiver (kelcast send --help)");

  DemoCommand::Options demo;
  CLI::App* demoApp = app.add_subcommand(
      "demo", "cast the simulated desktop and a tone to the built-in receiver emulator");
  demoApp->add_option("--seconds", demo.seconds, "how long to cast")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  AddSize(demoApp, "--source", &demo.sourceWidth, &demo.sourceHeight,
          "size of the simulated desktop (default 1920x1080)");
  AddSize(demoApp, "--receiver", &demo.receiverWidth, &demo.receiverHeight,
          "the receiver's display size (default 1280x720)");
  demoApp->add_option("--fps", demo.framesPerSecond, "frame rate the receiver asks for")
      ->check(CLI::Range(2, 200))
      ->capture_default_str();
  CLI::Option* demoOutput =
      demoApp->add_option("--output", demo.output, "the MP4 file to write; the PNG goes beside it")
          ->capture_default_str();
  demoApp->add_flag("--json", demo.json, "print the summary as one JSON object, nothing else");
  demoApp->add_flag("--reverse", demo.reverse,
                    "show the emulator's screen in a window instead (kelcast view against the "
                    "built-in receiver); --output then records it");

  ReceiverCommand::Options receiver;
  CLI::App* receiverApp =
      app.add_subcommand("receiver", "run the receiver emulator on 127.0.0.1 until Ctrl-C");
  receiverApp->add_option("--port", receiver.port, "control port (0: any free port)")
      ->capture_default_str();
  receiverApp->add_option("--seconds", receiver.seconds, "stop after this long (0: Ctrl-C)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  AddSize(receiverApp, "--display", &receiver.width, &receiver.height,
          "the display size it announces (default 1280x720)");
  receiverApp->add_option("--fps", receiver.framesPerSecond, "frame rate it asks for")
      ->check(CLI::Range(2, 200))
      ->capture_default_str();
  receiverApp->add_option("--mp4", receiver.mp4, "write what arrives to this MP4 file");
  receiverApp->add_option("--uploads", receiver.uploads, "keep the files PCs upload in this folder")
      ->check(CLI::ExistingDirectory);
  receiverApp
      ->add_option("--offer-file", receiver.offerFiles,
                   "offer this file for download to every PC that connects (repeatable)")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  receiverApp
      ->add_option("--offer-document", receiver.offerDocuments,
                   "offer this document to every PC that connects (repeatable)")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");

  CastCommand::Options cast;
  CLI::App* castApp = app.add_subcommand(
      "cast", "cast this desktop and its sound (or the simulated ones) to a receiver");
  AddReceiver(castApp, &cast.host, &cast.port);
  castApp->add_option("--seconds", cast.seconds, "how long to cast (0: until Ctrl-C)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  AddSize(castApp, "--source", &cast.sourceWidth, &cast.sourceHeight,
          "size of the simulated desktop (default 1920x1080)");
  std::vector<std::string> platforms = {"sim"};
  if (!KelPlatform::RealName().empty()) platforms.insert(platforms.begin(), KelPlatform::RealName());
  cast.platform = platforms.front();
  castApp->add_option("--platform", cast.platform,
                      "what to cast: the real desktop and sound, or the simulated ones")
      ->check(CLI::IsMember(platforms))
      ->capture_default_str();
  castApp->add_flag("--json", cast.json, "print the summary as one JSON object, nothing else");

  ViewCommand::Options view;
  CLI::App* viewApp = app.add_subcommand(
      "view", "show a receiver's screen in a window; mouse and keyboard drive the receiver");
  AddReceiver(viewApp, &view.host, &view.port);
  viewApp->add_option("--seconds", view.seconds, "how long to show it (0: until closed)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  viewApp->add_option("--frames", view.frames, "stop after this many pictures (0: no limit)")
      ->check(CLI::Range(0, 100000000))
      ->capture_default_str();
  viewApp->add_option("--record", view.record, "write the stream as it arrives (MP4, H.264)")
      ->type_name("FILE.mp4");
  viewApp->add_flag("--json", view.json, "print the summary as one JSON object, nothing else");

  CLI11_PARSE(app, argc, argv);
  demo.outputGiven = demoOutput->count() > 0;
  if (demoApp->parsed()) return DemoCommand::Run(demo);
  if (viewApp->parsed()) return ViewCommand::Run(view);
  if (receiverApp->parsed()) return ReceiverCommand::Run(receiver);
  return CastCommand::Run(cast);
}
