// Shared pieces of the BYOD tests: the two driver stand-ins on free ports
// named in the settings, and pattern pictures.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/MediaFrames.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/message/SdkByod.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/ReverseScreenPattern.h"
#include "tools/receiver/VirtualAudioDriver.h"
#include "tools/receiver/VirtualCameraDriver.h"

namespace kelcast {

namespace byod_test {

// The two driver stand-ins on free ports, named in the settings while it lives.
struct Drivers {
  Drivers() {
    camera.Listen(0);
    audio.Listen(0);
    KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, std::to_string(camera.Port()));
    KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort, std::to_string(audio.Port()));
  }
  ~Drivers() {
    camera.Shutdown();
    audio.Shutdown();
    KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort,
                                   std::to_string(KelConfigKeys::kCameraDriverPortDefault));
    KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort,
                                   std::to_string(KelConfigKeys::kAudioDriverPortDefault));
  }
  VirtualCameraDriver camera;
  VirtualAudioDriver audio;
};

// A decoded picture of the pattern, with line sizes wider than the picture.
inline std::shared_ptr<MediaFrame> PatternPicture(int n, int width, int height) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = 0;  // AV_PIX_FMT_YUV420P
  av_frame_get_buffer(f, 64);
  ReverseScreenPattern::Paint(n, width, height, f->data[0], f->linesize[0], f->data[1],
                              f->linesize[1], f->data[2], f->linesize[2]);
  return std::make_shared<MediaFrame>(f);
}

}  // namespace byod_test

}  // namespace kelcast
