#include "reverse/KelVideoStreamRenderer.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/KelLog.h"

KelVideoStreamRenderer::KelVideoStreamRenderer() = default;

KelVideoStreamRenderer::~KelVideoStreamRenderer() { Stop(); }

void KelVideoStreamRenderer::SetClient(IKelMediaStreamPlayClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  client_ = client;
}

void KelVideoStreamRenderer::WorkingFunc() {
  KEL_LOG(1) << "VideoStreamRenderer thread start";
  while (Working()) {
    std::shared_ptr<MediaFrame> picture;
    if (!PopFrame(picture)) {
      // Only an abort or the wake-ups a clear leaves behind end a pop
      // empty; an aborted queue keeps failing until the owner stops us.
      Sleep(10);
      continue;
    }
    if (!picture->frame) continue;
    std::lock_guard<std::mutex> lock(lock_);
    if (!client_) continue;
    if (!byodMode_) {
      DeliverToHost(*picture);
      Sleep(10);
    }
  }
  KEL_LOG(1) << "VideoStreamRenderer thread end";
}

void KelVideoStreamRenderer::DeliverToHost(const MediaFrame& picture) {
  AVFrame* f = picture.frame;
  unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
  int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  client_->OnRenderFrame(f->width, f->height, planes, strides);
}
