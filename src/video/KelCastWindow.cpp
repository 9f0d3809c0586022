#include "video/KelCastWindow.h"

std::atomic<HWND> castWindow{0};
