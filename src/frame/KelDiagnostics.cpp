/*
 * Formats printf-style text straight to stderr, gated by one process-wide atomic switch that
 * starts on.
 */
#include "frame/KelDiagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kelcast {

namespace {
std::atomic<bool> g_enabled{true};
}  // namespace

namespace KelDiagnostics {

void Print(const char* format, ...) {
  // Relaxed order is enough, as the flag guards no other data.
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void SetEnabled(bool enabled) { g_enabled.store(enabled); }
bool Enabled() { return g_enabled.load(); }

}  // namespace KelDiagnostics

}  // namespace kelcast
