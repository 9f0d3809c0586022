// CoCreateGuid: a random (version 4) GUID. On Windows the system's (ole32);
// elsewhere ours, from the system's random source. Any thread may call.
#pragma once

#include "platform/WinTypes.h"
#include "platform/audio/ComBase.h"

#ifdef _WIN32
#include <objbase.h>
#else
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// S_OK with a fresh GUID; E_POINTER for null, E_FAIL when no random source works.
HRESULT CoCreateGuid(GUID* guid);
#endif
