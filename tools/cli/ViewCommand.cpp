/*
 * Shows the receiver's screen until a limit, a signal, the closed window or the receiver ends it,
 * then reports. Run first checks the recording path, opens the window and installs the SDL display
 * back end, then starts a HostViewer that is given the picture slot and the recorder. The loop on
 * the calling thread takes pictures from the slot, presents them and services the viewer. The
 * viewer lives in an inner scope: its figures are copied out before it is destroyed, and only then
 * is the recording finished and the summary built.
 */
#include "tools/cli/ViewCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "tools/cli/HostViewer.h"
#include "tools/cli/LatestPicture.h"
#include "tools/cli/SdlDisplaySystem.h"
#include "tools/cli/SdlPictureWindow.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/StatusLine.h"
#include "tools/receiver/Mp4CastWriter.h"

namespace kelcast {

namespace {
constexpr int kStartTimeoutMs = 16000;  // the service's own request time-out comes first
// The longest the window waits without looking at the signals and the
// receiver's state; pictures and input wake it at once.
constexpr int kLongestWaitMs = 200;

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
}  // namespace

int ViewCommand::Run(const Options& options) {
  const std::string target = options.host + ":" + std::to_string(options.port);
  // The muxer opens the file only once the first picture has come; a path
  // that cannot be written is better told before anything starts.
  if (!options.record.empty()) {
    // "wb" creates the file or empties an existing one, so what was at this path is gone even if
    // the view fails later.
    std::FILE* file = std::fopen(options.record.c_str(), "wb");
    if (!file) {
      std::fprintf(stderr, "kelcast view: cannot write %s: %s\n", options.record.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::fclose(file);
  }
  LatestPicture pictures;
  SdlPictureWindow window;
  std::string error;
  if (!window.Open("kelcast view " + target, &error)) {
    std::fprintf(stderr,
                 "kelcast view: no window: %s (a display is needed; SDL_VIDEODRIVER=offscreen "
                 "runs without one)\n",
                 error.c_str());
    return 1;
  }
  // Never destroyed: a stage's thread may still ask for the size at exit.
  static SdlDisplaySystem* display = new SdlDisplaySystem();
  // Installed before the viewer exists, so that the display back end is in place when the viewer
  // connects and starts.
  KelPlatform::BackEnds backEnds;
  backEnds.displays = display;
  KelPlatform::Install(backEnds);
  // A new picture ends the window's wait early, so it need not sit out the rest of the 200 ms. The
  // callback holds a reference to window, which outlives the viewer's scope.
  pictures.SetOnPut([&window] { window.Wake(); });
  std::unique_ptr<Mp4CastWriter> recorder;
  if (!options.record.empty())
    recorder = std::make_unique<Mp4CastWriter>(options.record, /*withAudio=*/false);

  bool recorded = false;
  std::string endReason;
  uint64_t shown = 0;
  int64_t firstMs = -1, lastMs = -1;
  // Declared outside the viewer's scope because the summary needs these figures after the viewer
  // is gone.
  uint64_t received = 0, units = 0, bytes = 0, replaced = 0, inputSent = 0, inputFailed = 0;
  int width = 0, height = 0;
  bool remoteControl = false;
  std::vector<HostDocuments::Document> documents;
  {
    // Borrows the slot and the recorder, so both have to outlive it; recorder is null without
    // --record.
    HostViewer viewer(&pictures, recorder.get());
    viewer.SetDocuments(options.documents, [&options](const HostDocuments::Document& d) {
      if (options.json) return;
      std::printf("%s\n", d.Line().c_str());
      std::fflush(stdout);
    });
    if (!viewer.Connect(options.host, options.port)) {
      std::fprintf(stderr, "kelcast view: cannot reach %s\n", target.c_str());
      return 1;
    }
    if (!viewer.Start(kStartTimeoutMs, &error)) {
      std::fprintf(stderr, "kelcast view: the receiver's screen did not come: %s\n",
                   error.c_str());
      return 1;
    }
    if (!options.json) {
      std::printf("showing the screen of %s%s\n", target.c_str(),
                  options.seconds > 0 || options.frames > 0 ? "" : " (Ctrl-C or closing the window stops)");
      std::fflush(stdout);
    }
    const int64_t startMs = MediaClock::NowMs();
    // -1 stands for no time limit; the loop tests for endMs >= 0.
    const int64_t endMs = options.seconds > 0 ? startMs + options.seconds * 1000LL : -1;
    int64_t nextStatusMs = startMs + 1000;
    uint64_t lastShown = 0, lastBytes = 0;
    // True means nothing is left to push, so without the option the scripted input counts as done
    // from the start.
    bool scripted = !options.scriptedInput;
    StatusLine status;
    LatestPicture::Picture picture;
    while (true) {
      const int64_t now = MediaClock::NowMs();
      if (endMs >= 0 && now >= endMs) break;
      // Sleeps until the nearest of three moments: 200 ms from now, the next status update and the
      // end. With 50 ms to the update and 30 ms to the end it waits 30 ms. An overdue update gives
      // a negative value, raised to 0 in the call below.
      int wait = static_cast<int>(std::min<int64_t>(kLongestWaitMs, nextStatusMs - now));
      if (endMs >= 0) wait = static_cast<int>(std::min<int64_t>(wait, endMs - now));
      if (!window.Wait(std::max(wait, 0), &viewer)) {
        endReason = "the window was closed";
        break;
      }
      // Counts only pictures that Present reports as shown; taking one from the slot is not
      // enough.
      if (pictures.Take(picture) && window.Present(picture)) {
        ++shown;
        lastMs = MediaClock::NowMs();
        if (firstMs < 0) firstMs = lastMs;
      }
      // Waits for a shown picture and a ready control channel; while PushScriptedInput returns
      // false, each later pass tries again.
      if (!scripted && shown > 0 && viewer.RemoteControlReady())
        scripted = window.PushScriptedInput();
      if (options.frames > 0 && shown >= static_cast<uint64_t>(options.frames)) break;
      // A zero time-out only polls for a pending stop, so the loop never blocks here.
      if (SignalWait::Wait(0)) break;
      if (viewer.Ended(&endReason)) break;
      viewer.Service();
      if (MediaClock::NowMs() >= nextStatusMs) {
        // Steps from the planned time, not from now, so a late update does not shift the ones
        // after it.
        nextStatusMs += 1000;
        const uint64_t b = viewer.BytesReceived();
        // The differences serve directly as per-second rates because updates are planned 1000 ms
        // apart: 250000 new bytes show as 2000 kbit/s.
        status.Update((MediaClock::NowMs() - startMs) / 1000.0, shown,
                      static_cast<double>(shown - lastShown),
                      static_cast<double>(b - lastBytes) * 8.0 / 1000.0);
        lastShown = shown;
        lastBytes = b;
      }
    }
    // Stopped first, and the figures read afterwards while the viewer still exists.
    viewer.Stop();
    received = viewer.PicturesReceived();
    units = viewer.UnitsReceived();
    bytes = viewer.BytesReceived();
    inputSent = viewer.InputSent();
    inputFailed = viewer.InputFailed();
    width = viewer.Width();
    height = viewer.Height();
    remoteControl = viewer.RemoteControlReady();
    documents = viewer.FinishDocuments();
  }  // the pipeline is gone: nothing more reaches the slot or the recorder
  replaced = pictures.Replaced();
  // Has to follow the end of the viewer's scope, since until then the pipeline could still hand
  // units to the recorder.
  if (recorder) recorded = recorder->Finish();

  const double seconds = firstMs >= 0 && lastMs > firstMs ? (lastMs - firstMs) / 1000.0 : 0;
  // N pictures span N - 1 intervals: 31 pictures over 3.0 s give 10 per second. With fewer than
  // two distinct times, seconds is 0 and so is the rate, which also keeps shown - 1 from wrapping
  // at zero.
  const double fps = seconds > 0 ? static_cast<double>(shown - 1) / seconds : 0;
  std::vector<std::string> lines;
  nlohmann::json json;
  json["receiver"] = target;
  json["pictures_received"] = received;
  json["pictures_shown"] = shown;
  json["pictures_replaced"] = replaced;
  json["width"] = width;
  json["height"] = height;
  json["fps"] = fps;
  json["units_received"] = units;
  json["kbytes_received"] = static_cast<double>(bytes) / 1000.0;
  // Null both when no recording was asked for and when it failed; the exit code tells these apart.
  json["record"] = recorder && recorded ? nlohmann::json(options.record) : nlohmann::json();
  json["remote_control"] = remoteControl;
  json["input_sent"] = inputSent;
  json["input_failed"] = inputFailed;
  // Null when no reason was set, as when the time or picture limit ends the view.
  json["ended_by"] = endReason.empty() ? nlohmann::json() : nlohmann::json(endReason);
  json["documents"] = nlohmann::json::array();
  for (const auto& d : documents) json["documents"].push_back(d.Json());
  lines.push_back("pictures: " + std::to_string(received) + " received, " +
                  std::to_string(shown) + " shown (" + std::to_string(replaced) +
                  " replaced by a newer one before they could be), " + std::to_string(width) +
                  "x" + std::to_string(height) + ", " + Fixed(fps, 1) + " per second");
  lines.push_back("stream: " + std::to_string(units) + " H.264 units, " +
                  Fixed(static_cast<double>(bytes) / 1000.0, 1) + " kB");
  if (recorder)
    lines.push_back(recorded ? "recording (H.264): " + options.record
                             : "recording: " + options.record + " could not be written");
  lines.push_back(remoteControl ? "remote control: " + std::to_string(inputSent) +
                                      " input events sent (" + std::to_string(inputFailed) +
                                      " failed)"
                                : "remote control: the receiver named no control port");
  if (!endReason.empty()) lines.push_back("ended: " + endReason);
  if (!documents.empty()) {
    size_t saved = 0;
    for (const auto& d : documents) saved += d.result == "saved" ? 1 : 0;
    lines.push_back("documents: " + std::to_string(documents.size()) + " offered, " +
                    std::to_string(saved) + " saved");
  }
  // Runs before either form is printed, so the caller's additions reach the text and the JSON
  // alike.
  if (options.addToSummary) options.addToSummary(lines, json);
  if (options.json) {
    std::printf("%s\n", json.dump().c_str());
  } else {
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  // Fails even if the recording succeeded; the summary has been printed by then.
  if (shown == 0) {
    std::fprintf(stderr, "kelcast view: no picture was shown\n");
    return 1;
  }
  return recorder && !recorded ? 1 : 0;
}

}  // namespace kelcast
