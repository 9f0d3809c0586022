/*
 * Brings a receiver's camera and microphone to this host and reports what arrived. The host side
 * puts pictures into a single slot and wakes the window, and the loop on the calling thread takes
 * and presents them; an optional recorder is fed by the host side directly. Everything that the
 * host side feeds is set up before a device starts. The loop ends on the time limit, a signal, a
 * closed window or the receiver's end. Then the host side is stopped, its totals are copied and it
 * is destroyed, before the recording is finished and the report printed.
 */
#include "tools/cli/ByodCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "byod/ByodClient.h"
#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/audio/KelVirtualMicrophoneFactory.h"
#include "tools/cli/HostByod.h"
#include "tools/cli/LatestPicture.h"
#include "tools/cli/SdlDisplaySystem.h"
#include "tools/cli/SdlPictureWindow.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/StatusLine.h"
#include "tools/receiver/Mp4CastWriter.h"

namespace kelcast {

namespace {
constexpr int kListTimeoutMs = 10000;
// Applies to each device by itself, so starting both a camera and a microphone can use it twice.
constexpr int kStartTimeoutMs = 15000;
// The longest the loop waits without looking at the signals and the
// receiver's state; pictures wake the window at once.
constexpr int kLongestWaitMs = 200;
constexpr int kCameraType = 1;

bool IsCamera(const SDK_Byod::ByodDeviceInfo& d) { return d.type == kCameraType; }
// Two type codes count as microphones. A type that is neither camera nor microphone is still
// listed, as "device", but is never chosen.
bool IsMicrophone(const SDK_Byod::ByodDeviceInfo& d) { return d.type == 2 || d.type == 3; }
// A device without a name goes by its identifier, which Find accepts too, so what is printed here
// can be given back as an option.
std::string NameOf(const SDK_Byod::ByodDeviceInfo& d) {
  return d.deviceName.empty() ? d.deviceId : d.deviceName;
}
std::string Kind(const SDK_Byod::ByodDeviceInfo& d) {
  return IsCamera(d) ? "camera" : IsMicrophone(d) ? "microphone" : "device";
}

// The device of `camera` kind named `name` (its name or identifier), or the
// first of that kind when `name` is empty; null when there is none.
const SDK_Byod::ByodDeviceInfo* Find(const std::list<SDK_Byod::ByodDeviceInfo>& devices,
                                     bool camera, const std::string& name) {
  // The receiver's order decides: the first device of the kind that matches by name or identifier
  // wins. The result points into the list, so it is valid only while the list is alive and the
  // element stays in it.
  for (const auto& d : devices) {
    if (camera ? !IsCamera(d) : !IsMicrophone(d)) continue;
    if (name.empty() || d.deviceName == name || d.deviceId == name) return &d;
  }
  return nullptr;
}

std::string Names(const std::list<SDK_Byod::ByodDeviceInfo>& devices, bool camera) {
  std::string names;
  for (const auto& d : devices) {
    if (camera ? !IsCamera(d) : !IsMicrophone(d)) continue;
    // The first entry opens with a bare quote and later ones with a comma before it, giving
    // "Front", "c2" for a device named Front and a nameless one with the identifier c2.
    names += (names.empty() ? "\"" : ", \"") + NameOf(d) + "\"";
  }
  return names.empty() ? "none" : names;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
}  // namespace

int ByodCommand::Run(const Options& options) {
  const std::string target = options.host + ":" + std::to_string(options.port);
  // A path that cannot be written is better told before anything starts.
  if (!options.record.empty()) {
    // Opening for writing creates the file or empties an existing one, even when the run later
    // fails or only lists devices.
    std::FILE* file = std::fopen(options.record.c_str(), "wb");
    if (!file) {
      std::fprintf(stderr, "kelcast byod: cannot write %s: %s\n", options.record.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::fclose(file);
  }
  // Names come from the receiver and may hold invalid UTF-8, on which a plain dump would throw;
  // here bad bytes are replaced. The -1 keeps the output on one line.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  nlohmann::json json;
  json["receiver"] = target;

  // Declared before the host side, which feeds them until it is gone.
  LatestPicture pictures;
  SdlPictureWindow window;
  std::unique_ptr<Mp4CastWriter> recorder;
  bool windowOpen = false;
  std::vector<std::string> lines;
  std::string endReason;
  std::string microphoneSource;
  std::list<SDK_Byod::ByodDeviceInfo> devices;
  SDK_Byod::ByodDeviceInfo camera, microphone;
  bool useCamera = false, useMicrophone = false;
  // Declared outside the block because the report is built after the host side, which holds the
  // counts, is gone.
  uint64_t received = 0, shown = 0, units = 0, audioFrames = 0;
  int width = 0, height = 0;
  // -1 means that no picture has been shown yet.
  int64_t firstMs = -1, lastMs = -1;
  {
    // Lives only in this block, so an early return destroys it before the window, the slot and the
    // recorder that it uses.
    HostByod host(&pictures);
    std::string error;
    if (!host.Connect(options.host, options.port)) {
      std::fprintf(stderr, "kelcast byod: cannot reach %s\n", target.c_str());
      return 1;
    }
    if (!host.ListDevices(kListTimeoutMs, &devices, &error)) {
      std::fprintf(stderr, "kelcast byod: %s\n", error.c_str());
      return 1;
    }
    // Listing ends here with success, even for an empty list, and starts no device. Text is
    // printed per device, while JSON is gathered into one object.
    if (options.list) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& d : devices) {
        list.push_back({{"kind", Kind(d)}, {"type", d.type}, {"id", d.deviceId},
                        {"name", d.deviceName}});
        if (!options.json)
          std::printf("%-10s \"%s\" (id %s)\n", Kind(d).c_str(), d.deviceName.c_str(),
                      d.deviceId.c_str());
      }
      if (options.json) {
        json["devices"] = list;
        std::printf("%s\n", dump(json).c_str());
      } else if (devices.empty()) {
        std::printf("the receiver has no camera and no microphone\n");
      }
      return 0;
    }

    // Which sides: those named, or with no name given every kind it has.
    const bool either = options.cameraGiven || options.microphoneGiven;
    // One pass per kind. With only a microphone asked for, the camera pass is skipped by the next
    // test; with neither asked for, both passes look for the first device of their kind.
    for (const bool isCamera : {true, false}) {
      const bool given = isCamera ? options.cameraGiven : options.microphoneGiven;
      if (either && !given) continue;
      const std::string& name = isCamera ? options.camera : options.microphone;
      const SDK_Byod::ByodDeviceInfo* found = Find(devices, isCamera, name);
      // A missing device is an error only when its kind was asked for. Otherwise it is passed over
      // below, so a receiver with just a microphone works without options.
      if (!found && given) {
        std::fprintf(stderr, "kelcast byod: the receiver has no %s named \"%s\" (it has: %s)\n",
                     isCamera ? "camera" : "microphone", name.c_str(),
                     Names(devices, isCamera).c_str());
        return 1;
      }
      if (!found) continue;
      (isCamera ? camera : microphone) = *found;
      (isCamera ? useCamera : useMicrophone) = true;
    }
    // Reached with nothing chosen only when no kind was asked for, since a missing requested one
    // has already returned.
    if (!useCamera && !useMicrophone) {
      std::fprintf(stderr, "kelcast byod: the receiver has no camera and no microphone\n");
      return 1;
    }
    // Tested after the choice, because a camera may have been picked by default, and before a
    // window opens or a stream starts.
    if (!options.record.empty() && !useCamera) {
      std::fprintf(stderr, "kelcast byod: --record needs the camera (the MP4 holds its pictures, "
                           "the microphone beside them)\n");
      return 1;
    }
    if (useCamera) {
      if (!window.Open("kelcast byod " + NameOf(camera), &error)) {
        std::fprintf(stderr,
                     "kelcast byod: no window for the camera: %s (a display is needed; "
                     "SDL_VIDEODRIVER=offscreen runs without one)\n",
                     error.c_str());
        return 1;
      }
      // From here on the loop waits on the window; without a camera it waits on the signals
      // instead.
      windowOpen = true;
      // Never destroyed: a stage's thread may still ask for the size at exit.
      static SdlDisplaySystem* display = new SdlDisplaySystem();
      KelPlatform::BackEnds backEnds;
      backEnds.displays = display;
      KelPlatform::Install(backEnds);
      // The hook holds a reference to the window, which outlives the host side that triggers it.
      // It is set before the start so that the first picture already wakes the loop.
      pictures.SetOnPut([&window] { window.Wake(); });
    }
    if (!options.record.empty()) {
      // The file gets a sound track only when a microphone was chosen. The recorder is attached
      // before any device starts, so it is there for the first data.
      recorder = std::make_unique<Mp4CastWriter>(options.record, /*withAudio=*/useMicrophone);
      host.SetRecorder(recorder.get());
    }
    // The camera first: the microphone then joins its session.
    for (const bool isCamera : {true, false}) {
      if (!(isCamera ? useCamera : useMicrophone)) continue;
      const SDK_Byod::ByodDeviceInfo& device = isCamera ? camera : microphone;
      // One device failing to start ends the whole run, even if the other has already started.
      if (!host.Start(isCamera, device, kStartTimeoutMs, &error)) {
        std::fprintf(stderr, "kelcast byod: %s\n", error.c_str());
        return 1;
      }
    }
    // Stays empty when no source was made, and that emptiness selects the text below and the null
    // in the JSON.
    if (useMicrophone && host.MicrophoneSourceMade())
      microphoneSource = ByodClient::VirtualMicrophoneName(NameOf(microphone));
    // Only a warning: the sound still arrives, is counted and can be recorded. It is given only
    // where PulseAudio is the kind in use.
    if (useMicrophone && microphoneSource.empty() &&
        KelVirtualMicrophoneFactory::Current() == KelVirtualMicrophoneFactory::Kind::kPulseAudio)
      std::fprintf(stderr, "kelcast byod: the microphone could not be made a PulseAudio source "
                           "(-v shows why)\n");
    const bool cameraDriver = useCamera && host.CameraDriverConnected();
    const bool audioDriver = useMicrophone && host.AudioDriverConnected();
    if (!options.json) {
      if (useCamera)
        std::printf("camera \"%s\" of %s: in a window%s\n", NameOf(camera).c_str(), target.c_str(),
                    cameraDriver ? " and to the virtual camera driver" : "");
      if (useMicrophone) {
        // Joins the destinations that exist. With both, the text reads "to every program as the
        // PulseAudio source NAME, and to the virtual audio driver".
        std::string to;
        if (!microphoneSource.empty()) to = "to every program as the PulseAudio source " + microphoneSource;
        if (audioDriver) to += std::string(to.empty() ? "" : ", and ") + "to the virtual audio driver";
        if (to.empty()) to = "received (no virtual audio driver is running)";
        std::printf("microphone \"%s\" of %s: %s\n", NameOf(microphone).c_str(), target.c_str(),
                    to.c_str());
      }
      if (options.seconds == 0)
        std::printf("(Ctrl-C%s stops)\n", useCamera ? " or closing the window" : "");
      // When the output goes to a pipe or file, these lines would otherwise stay buffered while
      // the loop runs.
      std::fflush(stdout);
    }
    json["camera_driver"] = cameraDriver;
    json["audio_driver"] = audioDriver;

    const int64_t startMs = MediaClock::NowMs();
    // The LL suffix makes the product 64 bits wide. -1 means no time limit.
    const int64_t endMs = options.seconds > 0 ? startMs + options.seconds * 1000LL : -1;
    int64_t nextStatusMs = startMs + 1000;
    uint64_t lastShown = 0;
    StatusLine status;
    LatestPicture::Picture picture;
    while (true) {
      const int64_t now = MediaClock::NowMs();
      if (endMs >= 0 && now >= endMs) break;
      // The wait is the shortest of the fixed limit, the next status line and the end. At 950 ms,
      // with a status due at 1000 and the end at 980, it is first 50 and then 30.
      int wait = static_cast<int>(std::min<int64_t>(kLongestWaitMs, nextStatusMs - now));
      if (endMs >= 0) wait = static_cast<int>(std::min<int64_t>(wait, endMs - now));
      // An overdue status line makes the difference negative; zero then means looking without
      // waiting.
      wait = std::max(wait, 0);
      if (windowOpen) {
        if (!window.Wait(wait, nullptr)) {
          endReason = "the window was closed";
          break;
        }
        // A picture counts as shown only when it was taken from the slot and also presented, so
        // this number can be lower than the pictures received.
        if (pictures.Take(picture) && window.Present(picture)) {
          ++shown;
          lastMs = MediaClock::NowMs();
          if (firstMs < 0) firstMs = lastMs;
        }
        // The time has already been spent in the window's wait, so the signals are only polled.
        if (SignalWait::Wait(0)) break;
      } else if (SignalWait::Wait(wait)) {
        break;
      }
      if (host.Ended(&endReason)) break;
      if (MediaClock::NowMs() >= nextStatusMs) {
        // Steps from the due time and not from now, so a late pass does not shift the later lines.
        // After a long stall the missed ones follow without a wait between them.
        nextStatusMs += 1000;
        // Without a camera the total counts audio frames, while the rate stays 0 because no
        // picture is shown.
        status.Update((MediaClock::NowMs() - startMs) / 1000.0, useCamera ? shown : host.AudioFrames(),
                      static_cast<double>(shown - lastShown), 0);
        lastShown = shown;
      }
    }
    // Stopped before the totals are read, so that they belong to the finished run.
    host.Stop();
    received = host.PicturesReceived();
    units = host.VideoUnits();
    audioFrames = host.AudioFrames();
    width = host.Width();
    height = host.Height();
  }  // the streams are gone: nothing more reaches the slot or the recorder
  // False both when no recording was asked for and when finishing it failed; the recorder pointer
  // tells the two apart further down.
  const bool recorded = recorder && recorder->Finish();

  // Measured from the first shown picture to the last, leaving out the time before the first
  // arrived. It is 0 with fewer than two.
  const double seconds = firstMs >= 0 && lastMs > firstMs ? (lastMs - firstMs) / 1000.0 : 0;
  // n pictures span n - 1 intervals: 31 over one second give 30 per second. A positive span means
  // that at least one was shown, so the unsigned subtraction cannot wrap.
  const double fps = seconds > 0 ? static_cast<double>(shown - 1) / seconds : 0;
  // The conversion to double comes first, so the division keeps its fraction. This is the length
  // of the sound received, not the running time.
  const double audioSeconds =
      static_cast<double>(audioFrames) * Mp4CastWriter::kSamplesPerFrame / Mp4CastWriter::kSampleRate;
  // Both start as JSON null and stay so for a side that was not used, so the keys are present in
  // every report of a completed run.
  nlohmann::json cameraJson, microphoneJson;
  if (useCamera) {
    cameraJson = {{"name", NameOf(camera)}, {"pictures_received", received},
                  {"pictures_shown", shown}, {"width", width}, {"height", height},
                  {"fps", fps}, {"units_received", units}};
    lines.push_back("camera \"" + NameOf(camera) + "\": " + std::to_string(received) +
                    " pictures received, " + std::to_string(shown) + " shown, " +
                    std::to_string(width) + "x" + std::to_string(height) + ", " + Fixed(fps, 1) +
                    " per second");
  }
  if (useMicrophone) {
    microphoneJson = {{"name", NameOf(microphone)}, {"aac_frames", audioFrames},
                      {"seconds", audioSeconds},
                      {"pulseaudio_source",
                       microphoneSource.empty() ? nlohmann::json() : nlohmann::json(microphoneSource)}};
    lines.push_back("microphone \"" + NameOf(microphone) + "\": " + std::to_string(audioFrames) +
                    " AAC frames, " + Fixed(audioSeconds, 2) + " s of sound");
  }
  json["camera"] = cameraJson;
  json["microphone"] = microphoneJson;
  json["record"] = recorded ? nlohmann::json(options.record) : nlohmann::json();
  // The time limit and the signal branches set no reason; a closed window does, and so can the
  // host side when the receiver ends.
  json["ended_by"] = endReason.empty() ? nlohmann::json() : nlohmann::json(endReason);
  if (recorder)
    lines.push_back(recorded ? "recording (H.264" + std::string(useMicrophone ? " + AAC" : "") +
                                   "): " + options.record
                             : "recording: " + options.record + " could not be written");
  if (!endReason.empty()) lines.push_back("ended: " + endReason);
  if (options.json) {
    std::printf("%s\n", dump(json).c_str());
  } else {
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  // Each chosen side must have delivered: sound without a single shown picture still fails when
  // the camera was chosen. If both are silent, the message names the camera.
  if ((useCamera && shown == 0) || (useMicrophone && audioFrames == 0)) {
    std::fprintf(stderr, "kelcast byod: nothing arrived from the %s\n",
                 useCamera && shown == 0 ? "camera" : "microphone");
    return 1;
  }
  // A recording that could not be finished fails the command, though the report has been printed
  // in full.
  return recorder && !recorded ? 1 : 0;
}

}  // namespace kelcast
