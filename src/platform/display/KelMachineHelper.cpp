/*
 * Keeps an atomic, process-wide count of the scaling requests, which are otherwise without effect.
 */
#include "platform/display/KelMachineHelper.h"

#include <atomic>

namespace kelcast {

namespace {
std::atomic<int> g_dwmScaleCalls{0};
}

void KelMachineHelper::EnableDwmScale() { g_dwmScaleCalls.fetch_add(1); }
int KelMachineHelper::EnableDwmScaleCalls() { return g_dwmScaleCalls.load(); }

}  // namespace kelcast
