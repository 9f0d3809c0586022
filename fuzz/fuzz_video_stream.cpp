// The receiver's video port: the splitter with either header, as
// MediaStreamCheck.h says; the Annex B scan of each unit only reads inside it
// and counts no more start codes than fit; and the receiver's H.264 decoder
// takes every unit as the port would give it, any picture it puts out
// having a size and its planes.
//
// Input: the first byte chooses the header (bit 0: long), the bound (bit 1:
// a small one, so refused lengths come often) and the chunk sizes; the rest
// is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <glog/logging.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "fuzz/MediaStreamCheck.h"
#include "tools/receiver/AnnexBUnitInfo.h"
#include "tools/receiver/H264UnitDecoder.h"
#include "tools/receiver/VideoStreamReceiver.h"

using namespace kelcast;

namespace {

void CheckPicture(const AVFrame* picture, int64_t) {
  if (picture->width <= 0 || picture->height <= 0 || !picture->data[0]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const bool longHeader = data[0] & 1;
  const uint32_t bound = (data[0] & 2) ? 4096 : VideoStreamReceiver::kMaxUnitBytes;
  const uint32_t seed = data[0] * 2654435761u | 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  H264UnitDecoder decoder;
  if (!decoder.Ready()) std::abort();
  auto unit = [&](const MediaUnitParser::Unit& u, int64_t index) {
    const AnnexBUnitInfo info = AnnexBUnitInfo::Scan(u.payload, u.length);
    // Every start code takes three bytes and a header byte behind it.
    if (info.nalUnits < 0 || static_cast<size_t>(info.nalUnits) * 3 > u.length) std::abort();
    if ((info.idr && info.nalUnits < 1) || (info.parameterSets && info.nalUnits < 2)) std::abort();
    if (u.length == 0) return;  // the receiver decodes no empty unit
    decoder.Send(u.payload, u.length, index);
    decoder.Drain(CheckPicture);
  };
  const auto whole = MediaStreamCheck::Split(longHeader, bound, stream, length, 0, unit);
  decoder.Flush(CheckPicture);
  const auto pieces = MediaStreamCheck::Split(longHeader, bound, stream, length, seed, nullptr);
  MediaStreamCheck::Agree(whole, pieces, longHeader, bound, stream, length);
  return 0;
}
