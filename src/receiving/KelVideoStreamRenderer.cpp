/*
 * A worker thread takes decoded pictures from the inherited queue and delivers them one at a time
 * with lock_ held. In plain mode a picture goes to the host's render callback; in BYOD mode it
 * goes to the preview callback and, once the camera driver is connected, to the camera connection
 * too. SetByodData fixes the mode and the connection before the worker starts, while the
 * pass-through switch is looked at again for every picture.
 */
#include "receiving/KelVideoStreamRenderer.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/KelLog.h"
#include "libyuv.h"

namespace kelcast {

KelVideoStreamRenderer::KelVideoStreamRenderer() = default;

// The worker calls camera_->SetData, so it has to be stopped before the connection is released and
// destroyed.
KelVideoStreamRenderer::~KelVideoStreamRenderer() {
  Stop();
  if (camera_) {
    camera_->Release();
    camera_.reset();  // waits for the connection's worker
  }
}

void KelVideoStreamRenderer::SetByodData(std::unique_ptr<IKelCameraDriverConnection> camera) {
  byodMode_ = true;
  // A second call keeps the first connection. With a null camera, BYOD mode is on but
  // cameraConnected_ stays false, so DeliverByod only previews.
  if (camera_ || !camera) return;
  camera_ = std::move(camera);
  cameraConnected_ = camera_->ConnectToDriver();
}

void KelVideoStreamRenderer::SetClient(IKelMediaStreamPlayClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  client_ = client;
}

void KelVideoStreamRenderer::WorkingFunc() {
  KEL_LOG(1) << "VideoStreamRenderer thread start";
  bool firstByodPicture = true;
  bool firstRefusal = true;
  while (Working()) {
    std::shared_ptr<MediaFrame> picture;
    if (!PopFrame(picture)) {
      // Only an abort or the wake-ups a clear leaves behind end a pop
      // empty; an aborted queue keeps failing until the owner stops us.
      Sleep(10);
      continue;
    }
    if (!picture->frame) continue;
    // The lock lives to the end of the loop body, so it also covers the pause after a delivery.
    std::lock_guard<std::mutex> lock(lock_);
    if (!client_) continue;
    if (!byodMode_) {
      DeliverToHost(*picture);
      Sleep(10);
      continue;
    }
    if (firstByodPicture) {
      firstByodPicture = false;
      KEL_LOG(1) << "SetByodData first";
    }
    // DeliverByod stands first in the condition so that it still runs for every picture after the
    // first refusal; only the log line is limited to one.
    if (!DeliverByod(*picture) && firstRefusal) {
      firstRefusal = false;
      KEL_LOG(1) << "need to disconect byod";
    }
    Sleep(10);
  }
  KEL_LOG(1) << "VideoStreamRenderer thread end";
}

void KelVideoStreamRenderer::DeliverToHost(const MediaFrame& picture) {
  AVFrame* f = picture.frame;
  unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
  int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  client_->OnRenderFrame(f->width, f->height, planes, strides);
}

bool KelVideoStreamRenderer::DeliverByod(const MediaFrame& picture) {
  AVFrame* f = picture.frame;
  if (!cameraConnected_) {
    unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
    int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    client_->OnByodPreviewFrame(f->width, f->height, planes, strides);
    return true;
  }
  if (passThrough_.load() != 0) {
    unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
    int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    client_->OnByodPreviewFrame(f->width, f->height, planes, strides);
    return camera_->SetData(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                            f->width, f->height);
  }
  int strides[3];
  // Packing comes before the preview, so host and driver get the same tightly packed planes.
  Pack(picture, strides);
  client_->OnByodPreviewFrame(f->width, f->height, packedPlanes_, strides);
  return camera_->SetData(packedPlanes_[0], strides[0], packedPlanes_[1], strides[1],
                          packedPlanes_[2], strides[2], f->width, f->height);
}

void KelVideoStreamRenderer::Pack(const MediaFrame& picture, int strides[3]) {
  const AVFrame* f = picture.frame;
  const int w = f->width, h = f->height;
  // Rounding up keeps the last column and row of odd sizes: 5 x 3 gives 3 x 2 chroma planes, so 15
  // + 2 * 6 = 27 bytes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
  if (packed_.size() < luma + 2 * chroma) packed_.resize(luma + 2 * chroma);
  // The plane pointers are set anew for every picture, because a resize may move the block and a
  // new size shifts the chroma offsets.
  packedPlanes_[0] = packed_.data();
  packedPlanes_[1] = packed_.data() + luma;
  packedPlanes_[2] = packed_.data() + luma + chroma;
  strides[0] = w;
  strides[1] = cw;
  strides[2] = cw;
  // The source strides may include row padding; the target strides equal the plane widths, which
  // removes it.
  libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                   f->linesize[2], packedPlanes_[0], w, packedPlanes_[1], cw, packedPlanes_[2], cw,
                   w, h);
}

}  // namespace kelcast
