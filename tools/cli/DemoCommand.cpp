/*
 * Runs the demo in one of two directions and turns the result into an exit code. The normal path
 * fills in LocalCast options, opens and starts the cast, shows progress while it runs, then prints
 * the summary and checks that pictures were decoded and both files written. The reverse path sets
 * up a receiver emulator with a screen source and lets ViewCommand connect to it, adding what the
 * receiver recorded to that command's summary. In both, messages between host and receiver are
 * printed only without JSON output, and errors go to standard error.
 */
#include "tools/cli/DemoCommand.h"

#include <cstdio>
#include <memory>

#include "frame/message/MessageText.h"
#include "kelcast/message/SdkControl.h"
#include "tools/cli/LocalCast.h"
#include "tools/cli/StatusLine.h"
#include "tools/cli/ViewCommand.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenSource.h"

namespace kelcast {

namespace {
// Swaps the extension for .png, or appends it when the file name has none. "a/clip.mp4" gives
// "a/clip.png"; in "out.d/clip" the last dot (3) lies before the last slash (5) and belongs to the
// folder, so the result is "out.d/clip.png".
std::string PngPathFor(const std::string& mp4) {
  const size_t dot = mp4.rfind('.');
  const size_t slash = mp4.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mp4 + ".png";
  return mp4.substr(0, dot) + ".png";
}
}  // namespace

int DemoCommand::RunReverse(const Options& options) {
  ReceiverEmulator emulator;
  if (!options.json) {
    emulator.SetObserver([](const ReceiverEmulator::Message& m, bool incoming) {
      std::printf("%-18s %s\n", incoming ? "host -> receiver:" : "receiver -> host:",
                  MessageText::Describe(*m).c_str());
      std::fflush(stdout);
    });
  }
  ReverseScreenSource source;
  ReverseScreenSource::Settings screen;
  screen.width = 640;
  screen.height = 360;
  source.Configure(screen);
  // The ports must be open before the view options are filled in, because the view connects to the
  // port number the emulator reports.
  if (!emulator.OpenRemoteControlPort() || !emulator.Listen() || !source.Attach(emulator)) {
    std::fprintf(stderr, "kelcast demo: the receiver emulator cannot open its ports\n");
    return 1;
  }
  if (!options.json)
    std::printf("receiver emulator on 127.0.0.1:%u (stream port %u, remote control %u)\n",
                emulator.Port(), source.StreamPort(), emulator.RemoteControl()->Port());
  ViewCommand::Options view;
  view.host = "127.0.0.1";
  view.port = emulator.Port();
  view.seconds = options.seconds;
  // The output option has a default file name, so its value alone cannot tell whether a recording
  // was asked for.
  if (options.outputGiven) view.record = options.output;
  view.json = options.json;
  view.scriptedInput = true;
  RemoteControlReceiver* remote = emulator.RemoteControl();
  // The lambda holds a plain pointer into the emulator. That is valid because the emulator lives
  // in this function and is shut down only after ViewCommand::Run returns.
  view.addToSummary = [remote](std::vector<std::string>& lines, nlohmann::json& json) {
    int mouse = 0, keys = 0;
    double clickX = -1, clickY = -1;
    for (const auto& d : remote->Datagrams()) {
      if (auto c = std::dynamic_pointer_cast<SDK_Control::CoordinateMessage>(d.message)) {
        // Only the first mouse event supplies the position. Without one, both coordinates stay at
        // -1 in the text and in the JSON.
        if (mouse++ == 0) {
          clickX = c->x;
          clickY = c->y;
        }
      } else if (std::dynamic_pointer_cast<SDK_Control::KeyboardMessage>(d.message)) {
        ++keys;
      }
    }
    json["receiver_mouse_events"] = mouse;
    json["receiver_key_events"] = keys;
    json["receiver_first_mouse_x"] = clickX;
    json["receiver_first_mouse_y"] = clickY;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the receiver recorded %d mouse and %d key events (first at %.1f, %.1f of "
                  "0..65535)",
                  mouse, keys, clickX, clickY);
    lines.push_back(text);
  };
  const int code = ViewCommand::Run(view);
  source.Shutdown();
  emulator.Shutdown();
  return code;
}

int DemoCommand::Run(const Options& options) {
  if (options.reverse) return RunReverse(options);
  const bool story = !options.json;  // with --json the object is all there is on stdout
  LocalCast::Options cast;
  cast.seconds = options.seconds;
  cast.sourceWidth = options.sourceWidth;
  cast.sourceHeight = options.sourceHeight;
  cast.receiverWidth = options.receiverWidth;
  cast.receiverHeight = options.receiverHeight;
  cast.framesPerSecond = options.framesPerSecond;
  cast.mp4 = options.output;
  cast.png = PngPathFor(options.output);
  if (story) {
    cast.onMessage = [](const std::string& text, bool incoming) {
      std::printf("%-18s %s\n", incoming ? "host -> receiver:" : "receiver -> host:", text.c_str());
      std::fflush(stdout);
    };
  }
  LocalCast local(cast);
  std::string error;
  if (!local.Open(&error)) {
    std::fprintf(stderr, "kelcast demo: %s\n", error.c_str());
    return 1;
  }
  if (story) std::printf("receiver emulator on %s\n", local.Ports().c_str());
  if (!local.Start(&error)) {
    std::fprintf(stderr, "kelcast demo: the cast did not start: %s\n", error.c_str());
    return 1;
  }
  if (story) {
    std::printf("casting the simulated desktop (%dx%d) and a 440 Hz tone to a %dx%d receiver "
                "at %d fps for %d s ...\n",
                options.sourceWidth, options.sourceHeight, options.receiverWidth,
                options.receiverHeight, options.framesPerSecond, options.seconds);
    std::fflush(stdout);
  }
  {
    // The block ends the status line's life before the summary is printed.
    StatusLine status;
    uint64_t lastFrames = 0, lastBytes = 0;
    local.Cast([&](double seconds, uint64_t frames, uint64_t bytes) {
      // The callback gets running totals, so the last values are subtracted to show the change
      // since the previous update. 125000 new bytes come out as 125000 * 8 / 1000 = 1000 kilobits.
      status.Update(seconds, frames, static_cast<double>(frames - lastFrames),
                    static_cast<double>(bytes - lastBytes) * 8.0 / 1000.0);
      lastFrames = frames;
      lastBytes = bytes;
    });
  }
  const CastSummary summary = local.Finish();
  if (options.json) {
    std::printf("%s\n", summary.Json().dump().c_str());
  } else {
    for (const auto& line : summary.Lines()) std::printf("%s\n", line.c_str());
  }
  // The figures are already printed here, so a cast that decoded nothing still shows how far it
  // got before the exit code becomes 1.
  if (summary.framesDecoded == 0) {
    std::fprintf(stderr, "kelcast demo: nothing was decoded\n");
    return 1;
  }
  // An empty path in the summary counts as a file that was not written. When both are empty, only
  // the MP4 is named.
  if (summary.mp4.empty() || summary.png.empty()) {
    std::fprintf(stderr, "kelcast demo: %s could not be written\n",
                 summary.mp4.empty() ? options.output.c_str() : cast.png.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelcast
