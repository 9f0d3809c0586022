// Feeds arbitrary bytes to the touch-back server's datagram check. What it
// accepts is a touch action with coordinates on the screen, and the same touch
// written again is accepted with the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "casting/KelTouchDatagram.h"
#include "frame/KelLog.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/SdkControl.h"

using namespace kelcast;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelLog::EnsureInitialised();
  FLAGS_minloglevel = google::GLOG_FATAL;  // every rejected input logs a line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  KelTouchDatagram::Touch touch;
  if (!KelTouchDatagram::Parse(data, size, &touch)) return 0;
  if (touch.action < KelTouchDatagram::kTouchDown || touch.action > KelTouchDatagram::kTouchUp)
    std::abort();
  if (!(touch.x >= 0 && touch.x <= 1 && touch.y >= 0 && touch.y <= 1)) std::abort();

  auto again = std::make_shared<SDK_Control::CoordinateMessage>();
  again->group = KelTouchDatagram::kGroup;
  again->command = touch.action;
  again->x = touch.x;
  again->y = touch.y;
  auto bytes = DifferentProtocol::Serialize(again, false);
  KelTouchDatagram::Touch reparsed;
  if (!bytes || !KelTouchDatagram::Parse(bytes->Data(), bytes->Size(), &reparsed)) std::abort();
  if (reparsed.action != touch.action || reparsed.x != touch.x || reparsed.y != touch.y)
    std::abort();
  return 0;
}
