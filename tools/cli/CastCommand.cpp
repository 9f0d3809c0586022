#include "tools/cli/CastCommand.h"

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

namespace {
constexpr double kToneHz = 440.0;
constexpr int kStartTimeoutMs = 16000;  // the service's own time-out comes first
}  // namespace

int CastCommand::Run(const Options& options) {
  const std::string platform = !options.platform.empty() ? options.platform
                               : !KelPlatform::RealName().empty() ? KelPlatform::RealName()
                                                                   : std::string("sim");
  const bool sim = platform == "sim";
  SimAnimation animation;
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
    const std::string lead = "cannot start: ";
    if (why.find(lead) != std::string::npos) why.erase(0, why.find(lead) + lead.size());
    std::fprintf(stderr, "kelcast cast: the %s platform cannot start%s%s\n", platform.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
  }

  HostCaster caster;
  caster.SetDocuments(options.documents, [&options](const HostDocuments::Document& d) {
    if (options.json) return;
    std::printf("%s\n", d.Line().c_str());
    std::fflush(stdout);
  });
  if (!caster.Connect(options.host, options.port)) {
    std::fprintf(stderr, "kelcast cast: cannot reach %s:%u\n", options.host.c_str(), options.port);
    return 1;
  }
  std::string error;
  if (!caster.Start(kStartTimeoutMs, &error)) {
    std::fprintf(stderr, "kelcast cast: the cast did not start: %s\n", error.c_str());
    return 1;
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
  {
    StatusLine status;
    HostCaster::Counters last;
    for (int s = 1; options.seconds == 0 || s <= options.seconds; ++s) {
      if (SignalWait::Wait(1000) || caster.Ended()) break;
      const auto now = caster.Totals();
      status.Update((MediaClock::NowMs() - caster.StreamMs()) / 1000.0, now.pushed,
                    static_cast<double>(now.pushed - last.pushed),
                    static_cast<double>(now.videoBytes - last.videoBytes) * 8.0 / 1000.0);
      last = now;
    }
  }
  const bool endedByReceiver = caster.Ended();
  const int64_t endMs = MediaClock::NowMs();
  caster.Stop();
  CastSummary summary;
  caster.Report(endMs, summary);
  const auto documents = caster.FinishDocuments();
  animation.Stop();
  if (options.json) {
    nlohmann::json json = summary.Json();
    json["documents"] = nlohmann::json::array();
    for (const auto& d : documents) json["documents"].push_back(d.Json());
    std::printf("%s\n", json.dump().c_str());
  } else {
    if (endedByReceiver) std::printf("the receiver ended the cast\n");
    for (const auto& line : summary.Lines()) std::printf("%s\n", line.c_str());
  }
  return summary.framesPushed > 0 ? 0 : 1;
}
