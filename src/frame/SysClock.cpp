/*
 * Forwards to the media clock, so both give the same milliseconds.
 */
#include "frame/SysClock.h"

#include "frame/MediaClock.h"

namespace kelcast {

int64_t SysClock::GetTimestamp() { return MediaClock::NowMs(); }

}  // namespace kelcast
