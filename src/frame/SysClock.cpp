#include "frame/SysClock.h"

#include "frame/MediaClock.h"

int64_t SysClock::GetTimestamp() { return MediaClock::NowMs(); }
