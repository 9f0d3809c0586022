// The stages of one cast, wired as the casting service wires them: the video
// chain (capturer -> transcoder -> encoder -> pusher) on the simulated desktop
// and the audio chain (recorder -> AAC encoder -> pusher) on a simulated
// output device playing a tone, both pushing to the receiver's media ports.
//
// Start starts the pushers first; Stop stops the pushers first, then the
// capturer, then the recorder, and destroys everything.
#pragma once

#include <cstdint>
#include <memory>
#include <netinet/in.h>

class IKelMediaStreamPlayClient;
class KelMediaVideoCapturer;
class KelMediaVideoTranscoder;
class KelMediaVideoEncoder;
class KelMediaVideoPusher;
class KelMediaAudioRecorder;
class KelMediaAudioEncoder;
class KelMediaAudioPusher;
class SimAudioSystem;

class DemoCast {
 public:
  struct Options {
    int displayWidth = 1280;   // the receiver's display
    int displayHeight = 720;
    int framesPerSecond = 30;
    double toneHz = 440.0;
  };

  DemoCast(IKelMediaStreamPlayClient* client, sockaddr receiver, uint16_t videoPort,
           uint16_t audioPort, Options options);
  ~DemoCast();
  DemoCast(const DemoCast&) = delete;
  DemoCast& operator=(const DemoCast&) = delete;

  bool Start();
  void Stop();

 private:
  Options options_;
  std::unique_ptr<KelMediaVideoPusher> videoPusher_;
  std::unique_ptr<KelMediaVideoEncoder> videoEncoder_;
  std::unique_ptr<KelMediaVideoTranscoder> transcoder_;
  std::unique_ptr<KelMediaVideoCapturer> capturer_;
  std::shared_ptr<SimAudioSystem> sound_;
  std::unique_ptr<KelMediaAudioPusher> audioPusher_;
  std::unique_ptr<KelMediaAudioEncoder> audioEncoder_;
  KelMediaAudioRecorder* recorder_ = nullptr;  // reference counted: Release() deletes it
  bool started_ = false;
};
