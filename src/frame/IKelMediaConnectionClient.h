// Forwards to the public header, so the library's sources keep this path.
#pragma once
#include "kelcast/IKelMediaConnectionClient.h"
