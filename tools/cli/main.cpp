// kelcast: the command line of the library.
//   kelcast demo       receiver emulator, reference host and casting service in one process
//   kelcast receiver   the receiver emulator on its own, until interrupted
//   kelcast cast       the casting service towards a receiver in another process
//                      (this desktop and its sound, or --platform sim)
//   kelcast view       show a receiver's screen in a window and drive it
//   kelcast send       offer and upload files to a receiver
//   kelcast byod       the receiver's camera and microphone as this PC's
//   kelcast --version  the library's version
//
// Every verb that talks to a receiver takes --receiver HOST:PORT (a host name
// or an IPv4 address, resolved once before anything connects); every verb
// that writes what arrived takes --record FILE.mp4. A bad command line
// (an unknown verb or option, a value out of range) is told on standard
// error, naming the word, with exit code 2.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "kelcast/KelVersion.h"
#include "platform/KelPlatform.h"
#include "tools/cli/ByodCommand.h"
#include "tools/cli/CastCommand.h"
#include "tools/cli/CliLog.h"
#include "tools/cli/DemoCommand.h"
#include "tools/cli/ReceiverAddress.h"
#include "tools/cli/ReceiverCommand.h"
#include "tools/cli/SendCommand.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/ViewCommand.h"

namespace kelcast {

namespace {

constexpr int kUsageError = 2;
const std::vector<std::string> kVerbs = {"demo", "receiver", "cast", "view", "send", "byod"};

std::string VerbList() {
  std::string list;
  for (const auto& verb : kVerbs) list += (list.empty() ? "" : ", ") + verb;
  return list;
}

// A check without its description in the help (the option's text says it).
CLI::Validator Quiet(CLI::Validator validator) {
  validator.description("");
  return validator;
}

// "1920x1080" into two positive sizes.
CLI::Option* AddSize(CLI::App* app, const std::string& name, int* width, int* height,
                     const std::string& help) {
  return app
      ->add_option_function<std::string>(
          name,
          [name, width, height](const std::string& text) {
            int w = 0, h = 0;
            char x = 0, extra = 0;
            if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 ||
                (x != 'x' && x != 'X') || w < 16 || h < 16 || w > 7680 || h > 4320)
              throw CLI::ValidationError(name, "expected WIDTHxHEIGHT from 16x16 to 7680x4320, not \"" +
                                                   text + "\"");
            *width = w;
            *height = h;
          },
          help)
      ->type_name("WxH");
}

// --receiver HOST:PORT; the host is resolved after parsing.
CLI::Option* AddReceiver(CLI::App* app, std::string* host, uint16_t* port) {
  return app
      ->add_option_function<std::string>(
          "--receiver", [](const std::string&) {},  // taken by the check, which sees the text first
          "the receiver's control address: a host name or an IPv4 address, and its port")
      ->type_name("HOST:PORT")
      ->required()
      ->check([host, port](const std::string& text) {
        std::string error;
        return ReceiverAddress::Parse(text, host, port, &error) ? std::string() : error;
      });
}

// --record FILE.mp4, and the verb's older spelling of it, hidden.
void AddRecord(CLI::App* app, std::string* file, const std::string& help,
               const std::string& oldName = "") {
  app->add_option("--record", *file, help)->type_name("FILE.mp4");
  if (!oldName.empty()) app->add_option(oldName, *file, "the same as --record")->group("");
}

CLI::Option* AddSeconds(CLI::App* app, int* seconds, const std::string& help, int least = 0) {
  return app->add_option("--seconds", *seconds, help)
      ->type_name("N")
      ->check(Quiet(CLI::Range(least, 86400)))
      ->capture_default_str();
}

void AddJson(CLI::App* app, bool* json) {
  app->add_flag("--json", *json, "print the summary as one JSON object and nothing else");
}

// The first word of the command line that is a verb, or "".
std::string VerbOf(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const auto& verb : kVerbs) {
      if (verb == argv[i]) return verb;
    }
  }
  return "";
}

// The first option on the command line that neither the verb nor kelcast
// itself takes, or "". CLI11 would report a missing required option first.
std::string UnknownOption(CLI::App& app, const std::string& verb, int argc, char** argv) {
  CLI::App* sub = verb.empty() ? nullptr : app.get_subcommand(verb);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-' || std::isdigit(static_cast<unsigned char>(word[1])))
      continue;
    const std::string name = word.substr(0, word.find('='));
    if ((sub && sub->get_option_no_throw(name)) || app.get_option_no_throw(name)) continue;
    return name;
  }
  return "";
}

// A bad command line in words, exit code 2; help and version as CLI11 prints them.
int Refuse(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
  const std::string verb = VerbOf(argc, argv);
  const std::string who = verb.empty() ? "kelcast" : "kelcast " + verb;
  std::string what = e.what();
  const std::string unknown = UnknownOption(app, verb, argc, argv);
  if (!unknown.empty()) {
    what = "unknown option " + unknown;
  } else if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // "The following argument was not expected: --foo" names the word already;
    // said the tool's way.
    const size_t colon = what.find(": ");
    what = "unknown option or argument: " + (colon == std::string::npos ? what : what.substr(colon + 2));
  } else if (verb.empty() && what.find("subcommand") != std::string::npos) {
    what = "a verb is needed: " + VerbList();
  }
  std::fprintf(stderr, "%s: %s\n(%s --help lists what it takes)\n", who.c_str(), what.c_str(),
               who.c_str());
  return kUsageError;
}

// The receiver's host as one IPv4 address; false after saying why.
bool Resolve(const char* verb, std::string* host) {
  std::string ip, error;
  if (!ReceiverAddress::Resolve(*host, &ip, &error)) {
    std::fprintf(stderr, "kelcast %s: %s\n", verb, error.c_str());
    return false;
  }
  *host = ip;
  return true;
}

}  // namespace

}  // namespace kelcast

using namespace kelcast;

int main(int argc, char** argv) {
  // A word where the verb belongs that is none: said before CLI11 guesses.
  if (argc >= 2 && argv[1][0] != '-' && VerbOf(2, argv).empty()) {
    std::fprintf(stderr, "kelcast: unknown verb \"%s\"; the verbs are %s\n(kelcast --help says what each does)\n",
                 argv[1], VerbList().c_str());
    return kUsageError;
  }

  CLI::App app{"kelcast: screen casting from this PC to a receiver, and the receiver's screen, "
               "camera, microphone and files back",
               "kelcast"};
  app.require_subcommand(1);
  app.fallthrough();  // -v after the verb too
  app.set_version_flag("--version", std::string("kelcast ") + kelcast_version());
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose,
               "show the library's log lines and FFmpeg's messages (as KELCAST_VERBOSE=1 does)");
  app.footer("Each verb's options: kelcast VERB --help. A verb that talks to a receiver takes "
             "--receiver HOST:PORT;\na verb that writes what arrived takes --record FILE.mp4. "
             "Exit codes: 0 done, 1 failed, 2 bad command line.\n");

  DemoCommand::Options demo;
  CLI::App* demoApp = app.add_subcommand(
      "demo", "cast the simulated desktop and a tone to the built-in receiver emulator");
  AddSeconds(demoApp, &demo.seconds, "how long to cast", 1);
  AddSize(demoApp, "--source", &demo.sourceWidth, &demo.sourceHeight,
          "size of the simulated desktop (default 1920x1080)");
  AddSize(demoApp, "--display", &demo.receiverWidth, &demo.receiverHeight,
          "the display size the receiver announces (default 1280x720)");
  demoApp->add_option("--fps", demo.framesPerSecond, "frame rate the receiver asks for")
      ->type_name("N")
      ->check(Quiet(CLI::Range(2, 200)))
      ->capture_default_str();
  AddRecord(demoApp, &demo.output,
            "the MP4 file to write (default kelcast-demo.mp4); the PNG goes beside it",
            "--output");
  AddJson(demoApp, &demo.json);
  demoApp->add_flag("--reverse", demo.reverse,
                    "show the emulator's screen in a window instead (kelcast view against the "
                    "built-in receiver); --record then records it");

  ReceiverCommand::Options receiver;
  CLI::App* receiverApp = app.add_subcommand(
      "receiver", "run the receiver emulator on 127.0.0.1 (every flow answered) until Ctrl-C");
  receiverApp
      ->add_option_function<std::string>(
          "--port",
          [&receiver](const std::string& text) {
            const bool digits = !text.empty() && text.size() <= 5 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const long value = digits ? std::stol(text) : -1;
            if (value < 0 || value > 65535)
              throw CLI::ValidationError("--port", "port " + text +
                                                       " is out of range (0 to 65535; 0 takes any "
                                                       "free port)");
            receiver.port = static_cast<uint16_t>(value);
          },
          "control port (0: any free port, the default)")
      ->type_name("N");
  AddSeconds(receiverApp, &receiver.seconds, "stop after N seconds (0: at Ctrl-C)");
  AddSize(receiverApp, "--display", &receiver.width, &receiver.height,
          "the display size it announces (default 1280x720)");
  receiverApp->add_option("--fps", receiver.framesPerSecond, "frame rate it asks for")
      ->type_name("N")
      ->check(Quiet(CLI::Range(2, 200)))
      ->capture_default_str();
  AddRecord(receiverApp, &receiver.mp4, "write the cast that arrives (H.264 and AAC)", "--mp4");
  receiverApp->add_option("--uploads", receiver.uploads, "keep the files PCs upload in DIR")
      ->type_name("DIR")
      ->check(Quiet(CLI::ExistingDirectory));
  receiverApp
      ->add_option("--offer-file", receiver.offerFiles,
                   "offer FILE for download to every PC that connects (repeatable)")
      ->check(Quiet(CLI::ExistingFile))
      ->type_name("FILE");
  receiverApp
      ->add_option("--offer-document", receiver.offerDocuments,
                   "offer the document FILE to every PC that connects (repeatable)")
      ->check(Quiet(CLI::ExistingFile))
      ->type_name("FILE");

  CastCommand::Options cast;
  CLI::App* castApp = app.add_subcommand(
      "cast", "cast this desktop and its sound (or the simulated ones) to a receiver");
  AddReceiver(castApp, &cast.host, &cast.port);
  AddSeconds(castApp, &cast.seconds, "how long to cast (0: until Ctrl-C)");
  AddSize(castApp, "--source", &cast.sourceWidth, &cast.sourceHeight,
          "size of the simulated desktop (default 1920x1080)");
  std::vector<std::string> platforms = {"sim"};
  if (!KelPlatform::RealName().empty()) platforms.insert(platforms.begin(), KelPlatform::RealName());
  cast.platform = platforms.front();
  castApp->add_option("--platform", cast.platform,
                      "what to cast: the real desktop and sound, or the simulated ones")
      ->check(CLI::IsMember(platforms))
      ->capture_default_str();
  castApp->add_option("--documents", cast.documents,
                      "accept the documents the receiver offers into DIR (refused without it)")
      ->type_name("DIR")
      ->check(Quiet(CLI::ExistingDirectory));
  castApp->add_option("--reconnect", cast.reconnectSeconds,
                      "how long to try to win a lost connection back, in SECONDS (0: not at all)")
      ->type_name("SECONDS")
      ->check(Quiet(CLI::Range(0, 86400)))
      ->capture_default_str();
  AddJson(castApp, &cast.json);

  ViewCommand::Options view;
  CLI::App* viewApp = app.add_subcommand(
      "view", "show a receiver's screen in a window; mouse and keyboard drive the receiver");
  AddReceiver(viewApp, &view.host, &view.port);
  AddSeconds(viewApp, &view.seconds, "how long to show it (0: until closed)");
  viewApp->add_option("--frames", view.frames, "stop after N pictures (0: no limit)")
      ->type_name("N")
      ->check(Quiet(CLI::Range(0, 100000000)))
      ->capture_default_str();
  AddRecord(viewApp, &view.record, "write the stream as it arrives (H.264, not re-encoded)");
  viewApp->add_option("--documents", view.documents,
                      "accept the documents the receiver offers into DIR (refused without it)")
      ->type_name("DIR")
      ->check(Quiet(CLI::ExistingDirectory));
  AddJson(viewApp, &view.json);

  SendCommand::Options send;
  CLI::App* sendApp = app.add_subcommand(
      "send", "offer files to a receiver and upload each it accepts; fetch what it offers");
  sendApp->add_option("FILE", send.files, "the files to send")
      ->type_name("")
      ->required()
      ->check(Quiet(CLI::ExistingFile));
  AddReceiver(sendApp, &send.host, &send.port);
  sendApp->add_option("--downloads", send.downloads,
                      "fetch the files the receiver offers into DIR (refused without it)")
      ->type_name("DIR")
      ->check(Quiet(CLI::ExistingDirectory));
  sendApp->add_flag("--json", send.json, "print one JSON result object per file and nothing else");

  ByodCommand::Options byod;
  CLI::App* byodApp = app.add_subcommand(
      "byod", "use the receiver's camera (in a window) and microphone as this PC's");
  AddReceiver(byodApp, &byod.host, &byod.port);
  CLI::Option* cameraOption =
      byodApp->add_option("--camera", byod.camera, "the camera to start, by name or id")
          ->type_name("NAME");
  CLI::Option* microphoneOption =
      byodApp
          ->add_option("--microphone", byod.microphone,
                       "the microphone to start, by name or id (with neither option: the first "
                       "camera and the first microphone)")
          ->type_name("NAME");
  byodApp->add_flag("--list", byod.list, "list the receiver's cameras and microphones, and stop");
  AddRecord(byodApp, &byod.record, "write the camera's pictures and the microphone's sound as they arrive");
  AddSeconds(byodApp, &byod.seconds, "how long to run (0: until Ctrl-C or the window closes)");
  AddJson(byodApp, &byod.json);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return Refuse(app, e, argc, argv);
  }
  const char* env = std::getenv("KELCAST_VERBOSE");
  CliLog::Setup(verbose || (env && std::strcmp(env, "1") == 0));
  demo.outputGiven = demoApp->get_option("--record")->count() > 0 ||
                     demoApp->get_option("--output")->count() > 0;
  byod.cameraGiven = cameraOption->count() > 0;
  byod.microphoneGiven = microphoneOption->count() > 0;

  // `send` takes Ctrl-C with a handler of its own; the other verbs block the
  // signals before any thread starts and take them synchronously.
  if (sendApp->parsed()) return Resolve("send", &send.host) ? SendCommand::Run(send) : 1;
  SignalWait::Block();
  if (demoApp->parsed()) return DemoCommand::Run(demo);
  if (receiverApp->parsed()) return ReceiverCommand::Run(receiver);
  if (viewApp->parsed()) return Resolve("view", &view.host) ? ViewCommand::Run(view) : 1;
  if (byodApp->parsed()) return Resolve("byod", &byod.host) ? ByodCommand::Run(byod) : 1;
  return Resolve("cast", &cast.host) ? CastCommand::Run(cast) : 1;
}
