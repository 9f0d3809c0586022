// One cast inside this process, as the demo and the casting benchmark run it:
// the simulated desktop (a bouncing window) and a 440 Hz tone on a simulated
// output device, the receiver emulator with its casting side on 127.0.0.1,
// and a host (HostCaster) driving the casting service towards it. The
// receiver decodes what arrives and, when paths are given, writes it as an
// MP4 file and one picture from the middle of the cast as a PNG.
//
// Use: Open, Start, then Cast for the cast's length, then Finish for the
// figures.
// One owner thread; the destructor stops whatever still runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/cli/CastSummary.h"

namespace kelcast {

class CastingPeer;
class HostCaster;
class Mp4CastWriter;
class PngPicture;
class ReceiverEmulator;
class SimAnimation;
class SimAudioSystem;

class LocalCast {
 public:
  struct Options {
    int seconds = 3;
    int sourceWidth = 1920;
    int sourceHeight = 1080;
    int receiverWidth = 1280;
    int receiverHeight = 720;
    int framesPerSecond = 40;
    std::string mp4;  // empty: none written
    std::string png;  // empty: none written
    // Sees every control message the receiver gets (incoming) and sends.
    std::function<void(const std::string& text, bool incoming)> onMessage;
  };

  explicit LocalCast(Options options);
  ~LocalCast();
  LocalCast(const LocalCast&) = delete;
  LocalCast& operator=(const LocalCast&) = delete;

  // The simulated desktop and sound, and the receiver listening; false with
  // `error` set otherwise.
  bool Open(std::string* error);
  // The handshake, up to the first frames on their way; false with `error`
  // set otherwise.
  bool Start(std::string* error);
  // The receiver's ports, after Open.
  std::string Ports() const;
  // Casts for options.seconds, or until Ctrl-C or the receiver ends it;
  // `everySecond` gets the seconds cast, pictures decoded and video bytes
  // received so far.
  void Cast(const std::function<void(double, uint64_t, uint64_t)>& everySecond);
  // Ends the stream and returns the figures; the files are written now.
  CastSummary Finish();

 private:
  Options options_;
  std::unique_ptr<SimAnimation> animation_;
  std::shared_ptr<SimAudioSystem> sound_;
  // Before the receiver: its threads call into these until it shuts down.
  std::unique_ptr<Mp4CastWriter> mp4_;
  std::unique_ptr<PngPicture> picture_;
  std::unique_ptr<ReceiverEmulator> receiver_;
  std::unique_ptr<CastingPeer> casting_;
  std::unique_ptr<HostCaster> caster_;
  int64_t endMs_ = 0;
  bool finished_ = false;
};

}  // namespace kelcast
