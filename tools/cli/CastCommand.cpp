/*
 * Runs one cast from start to finish and turns the way it ended into words and an exit code. The
 * platform and the sound source are settled before the caster is created, connected and started; a
 * loop then waits up to a second at a time, watching for an end and refreshing the status line.
 * The caster is stopped before its ending, figures and documents are read. The status line is
 * shared by that loop and the caster's notice handler.
 */
#include "tools/cli/CastCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "tools/cli/CastSummary.h"
#include "tools/cli/CliLog.h"
#include "tools/cli/HostCaster.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/SimAnimation.h"
#include "tools/cli/StatusLine.h"

namespace kelcast {

namespace {
constexpr double kToneHz = 440.0;
constexpr int kStartTimeoutMs = 16000;  // the service's own time-out comes first
constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitLost = 3;
}  // namespace

int CastCommand::Run(const Options& options) {
  // An explicit choice wins, then the build's real platform; the simulation is picked by default
  // when RealName() is empty.
  const std::string platform = !options.platform.empty() ? options.platform
                               : !KelPlatform::RealName().empty() ? KelPlatform::RealName()
                                                                   : std::string("sim");
  const bool sim = platform == "sim";
  SimAnimation animation;
  // Calls Use(nullptr) on each way out, early returns included. Declared before the caster, it is
  // destroyed after it, so the simulated audio system stays selected while the caster is torn
  // down.
  struct Restore {
    ~Restore() { KelAudioSystemFactory::Use(nullptr); }
  } restore;
  if (sim) {
    KelPlatform::UseSim();
    animation.Start(options.sourceWidth, options.sourceHeight);
    auto sound = std::make_shared<SimAudioSystem>();
    sound->AddDevice(SimAudioDevice::Config{})->SetSignal(SimAudioSignal::Sine(kToneHz, 0.5));
    KelAudioSystemFactory::Use(sound);
  } else if (!KelPlatform::Choose(platform)) {
    // The library's reason, without its own "platform ... cannot start: ".
    std::string why = CliLog::LastError();
    // Keeps what follows the phrase: "x: cannot start: no display" becomes "no display". Text
    // without the phrase stays whole, and an empty reason also drops the colon from the message.
    const std::string lead = "cannot start: ";
    if (why.find(lead) != std::string::npos) why.erase(0, why.find(lead) + lead.size());
    std::fprintf(stderr, "kelcast cast: the %s platform cannot start%s%s\n", platform.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
  }

  StatusLine status;
  HostCaster caster;
  caster.SetReconnectSeconds(options.reconnectSeconds);
  // The handlers hold references to status and options, so both must outlive the caster; status
  // does because it is declared first.
  caster.SetNoticeHandler([&status](const std::string& text) { status.Notice("kelcast cast: " + text); });
  caster.SetDocuments(options.documents, [&options](const HostDocuments::Document& d) {
    // With --json, standard output carries one object, so the documents are held back for its
    // "documents" array.
    if (options.json) return;
    std::printf("%s\n", d.Line().c_str());
    std::fflush(stdout);
  });
  if (!caster.Connect(options.host, options.port)) {
    std::fprintf(stderr, "kelcast cast: cannot reach %s:%u\n", options.host.c_str(), options.port);
    return kExitStartFailed;
  }
  std::string error;
  if (!caster.Start(kStartTimeoutMs, &error)) {
    std::fprintf(stderr, "kelcast cast: the cast did not start: %s\n", error.c_str());
    return kExitStartFailed;
  }
  if (!options.json) {
    if (sim) {
      std::printf("casting the simulated desktop (%dx%d) and a %.0f Hz tone to %s:%u%s\n",
                  options.sourceWidth, options.sourceHeight, kToneHz, options.host.c_str(),
                  options.port, options.seconds > 0 ? "" : " (Ctrl-C stops)");
    } else {
      int width = 0;
      int height = 0;
      KelPlatform::Displays().GetPrimaryResolution(width, height);
      std::printf("casting this desktop (%s, %dx%d) and its sound to %s:%u%s\n", platform.c_str(),
                  width, height, options.host.c_str(), options.port,
                  options.seconds > 0 ? "" : " (Ctrl-C stops)");
    }
    std::fflush(stdout);
  }
  bool interrupted = false;
  {
    HostCaster::Counters last;
    // The end is counted from the stream's start, not from here. With StreamMs() 5000 and 10
    // seconds, endAt is 15000: at 14600 the loop waits 400 ms, and at 15000 the wait is 0 and it
    // leaves. Without a duration endAt is not used.
    const int64_t endAt = caster.StreamMs() + static_cast<int64_t>(options.seconds) * 1000;
    int64_t reconnectingSince = 0;
    while (!caster.Ended()) {
      int64_t waitMs = 1000;
      if (options.seconds > 0) waitMs = std::min<int64_t>(waitMs, endAt - MediaClock::NowMs());
      if (waitMs <= 0) break;
      if (SignalWait::Wait(static_cast<int>(waitMs))) {
        interrupted = true;
        break;
      }
      // The cast may have ended during the wait; checking again avoids drawing one more status for
      // it.
      if (caster.Ended()) break;
      const auto now = caster.Totals();
      if (caster.Reconnecting()) {
        // Zero means no repair is being timed, so the start is noted once per repair and cleared
        // when the connection is back.
        if (reconnectingSince == 0) reconnectingSince = MediaClock::NowMs();
        char text[80];
        std::snprintf(text, sizeof text, "reconnecting (%lld s)",
                      static_cast<long long>((MediaClock::NowMs() - reconnectingSince) / 1000));
        status.Say(text);
      } else {
        reconnectingSince = 0;
        // The figures are differences from the previous pass, and a full pass waits 1000 ms, so
        // they read as per-second rates: 250000 more bytes show as 2000 kbit/s.
        status.Update((MediaClock::NowMs() - caster.StreamMs()) / 1000.0, now.pushed,
                      static_cast<double>(now.pushed - last.pushed),
                      static_cast<double>(now.videoBytes - last.videoBytes) * 8.0 / 1000.0);
      }
      // Updated while reconnecting too, so the first rate after a repair covers one pass and not
      // the whole gap.
      last = now;
    }
  }
  // Taken before Stop so that the time spent stopping does not count as casting in the report.
  const int64_t endMs = MediaClock::NowMs();
  // Read before Stop, which ends whatever repair is under way.
  const bool stillReconnecting = caster.Reconnecting();
  caster.Stop();
  const HostCaster::Ending ending = caster.EndedBy();
  std::string endedBy;
  std::string words;
  int code = kExitOk;
  switch (ending) {
    case HostCaster::Ending::kReceiverEnded:
      endedBy = "receiver";
      words = caster.EndText();
      break;
    case HostCaster::Ending::kLost:
      endedBy = "lost";
      words = caster.EndText();
      code = kExitLost;
      break;
    case HostCaster::Ending::kNone:
      // Being cut off from the receiver outranks the reason the loop ended: Ctrl-C or the end of
      // the duration during a repair gives "lost" and exit code 3.
      if (stillReconnecting) {
        endedBy = "lost";
        words = "the cast ended while reconnecting";
        code = kExitLost;
      } else if (interrupted) {
        endedBy = "interrupted";
        words = "stopped";
      } else {
        endedBy = "duration";
        words = "cast for " + std::to_string(options.seconds) + " s";
      }
      break;
  }
  CastSummary summary;
  caster.Report(endMs, summary);
  const auto documents = caster.FinishDocuments();
  animation.Stop();
  status.Notice("kelcast cast: " + words);
  if (options.json) {
    nlohmann::json json = summary.Json();
    json["ended_by"] = endedBy;
    json["reconnects"] = caster.Reconnects();
    json["resume_ms"] = caster.ResumeMs();
    json["documents"] = nlohmann::json::array();
    for (const auto& d : documents) json["documents"].push_back(d.Json());
    std::printf("%s\n", json.dump().c_str());
  } else {
    if (ending == HostCaster::Ending::kReceiverEnded) std::printf("the receiver ended the cast\n");
    for (const auto& line : summary.Lines()) std::printf("%s\n", line.c_str());
  }
  // Replaces success alone, so a lost connection keeps code 3 even when nothing was pushed.
  if (code == kExitOk && summary.framesPushed == 0) code = kExitStartFailed;
  return code;
}

}  // namespace kelcast
