/*
 * Keeps one decoded YUV 4:2:0 picture as packed RGB and encodes it to a PNG file on request. The
 * receiving thread hands each frame to Take, which converts it and replaces the stored pixels, so
 * Write encodes the latest picture taken. One mutex covers size and pixels together, so a file
 * never mixes two pictures. Before the first successful Take the pixel buffer is empty and Write
 * returns false.
 */
#include "tools/receiver/PngPicture.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include <libyuv.h>

#include "frame/KelLog.h"

namespace kelcast {

bool PngPicture::Take(const AVFrame* picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return false;
  if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) {
    KEL_LOG(2) << "PNG picture: pixel format " << picture->format << " is not I420";
    return false;
  }
  // The conversion fills a local buffer before the mutex is taken, so a running Write does not
  // delay it. The cast makes the size product size_t: 1920 x 1080 x 3 gives 6220800 bytes.
  std::vector<uint8_t> rgb(static_cast<size_t>(picture->width) * picture->height * 3);
  // "RAW" is libyuv's name for R,G,B in memory.
  libyuv::I420ToRAW(picture->data[0], picture->linesize[0], picture->data[1],
                    picture->linesize[1], picture->data[2], picture->linesize[2], rgb.data(),
                    picture->width * 3, picture->width, picture->height);
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = picture->width;
  height_ = picture->height;
  // The swap leaves the old pixels in the local vector, which is freed after the lock is released,
  // since locals are destroyed in reverse order.
  rgb_.swap(rgb);
  return true;
}

bool PngPicture::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rgb_.empty();
}

bool PngPicture::Write(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rgb_.empty()) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    KEL_LOG(3) << "PNG picture: no PNG encoder";
    return false;
  }
  auto freeContext = [](AVCodecContext* c) { avcodec_free_context(&c); };
  std::unique_ptr<AVCodecContext, decltype(freeContext)> context(avcodec_alloc_context3(codec),
                                                                 freeContext);
  auto freeFrame = [](AVFrame* f) { av_frame_free(&f); };
  std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
  auto freePacket = [](AVPacket* p) { av_packet_free(&p); };
  std::unique_ptr<AVPacket, decltype(freePacket)> packet(av_packet_alloc(), freePacket);
  if (!context || !frame || !packet) return false;
  context->width = width_;
  context->height = height_;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  context->time_base = AVRational{1, 25};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    KEL_LOG(3) << "PNG picture: the encoder does not open";
    return false;
  }
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width_;
  frame->height = height_;
  // The frame borrows the stored pixels and has no buffer reference, so freeing it leaves rgb_
  // alone. The mutex stays held through encoding, or Take could swap the memory away.
  frame->data[0] = const_cast<uint8_t*>(rgb_.data());
  frame->linesize[0] = width_ * 3;
  if (avcodec_send_frame(context.get(), frame.get()) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0) {
    KEL_LOG(3) << "PNG picture: encoding failed";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    KEL_LOG(3) << "PNG picture: cannot write " << path;
    return false;
  }
  const bool ok = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
                  static_cast<size_t>(packet->size);
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts because buffered bytes may fail only when flushed here.
  return std::fclose(file) == 0 && ok;
}

}  // namespace kelcast
