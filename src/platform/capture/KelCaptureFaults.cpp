/*
 * Holds the planned faults and call counts for each kind of back end, plus a separate flag and
 * count for the DPI monitor server. The Fail methods set a fault, the Take methods use it up, and
 * Get reads the counts. One mutex guards all of it.
 */
#include "platform/capture/KelCaptureFaults.h"

#include <mutex>

namespace kelcast {

namespace {

struct KindState {
  int initFaults = 0;     // remaining, or kAlways
  int captureFaults = 0;
  KelCaptureFaults::Counters counters;
};

std::mutex g_mutex;
// Indexed by the enum's value, so a new kind needs another element here.
KindState g_kinds[3];  // guarded by g_mutex
bool g_dpiFails = false;  // guarded by g_mutex
int g_dpiRuns = 0;        // guarded by g_mutex

KindState& State(KelCaptureKind kind) { return g_kinds[static_cast<int>(kind)]; }

// Called with g_mutex held. A count of 2 gives true, true, then false; kAlways is never used up,
// and other negative counts act like zero.
bool Take(int& remaining) {
  if (remaining == KelCaptureFaults::kAlways) return true;
  if (remaining <= 0) return false;
  --remaining;
  return true;
}

}  // namespace

void KelCaptureFaults::FailInit(KelCaptureKind kind, int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces what was left of an earlier count and does not add to it.
  State(kind).initFaults = count;
}

void KelCaptureFaults::FailCapture(KelCaptureKind kind, int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  State(kind).captureFaults = count;
}

void KelCaptureFaults::FailDpiMonitorServer(bool fail) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dpiFails = fail;
}

KelCaptureFaults::Counters KelCaptureFaults::Get(KelCaptureKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy made under the lock, so the numbers belong to one moment.
  return State(kind).counters;
}

int KelCaptureFaults::DpiMonitorServerRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_dpiRuns;
}

void KelCaptureFaults::Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& k : g_kinds) k = KindState{};
  g_dpiFails = false;
  g_dpiRuns = 0;
}

bool KelCaptureFaults::TakeInitFault(KelCaptureKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Take(State(kind).initFaults);
}

bool KelCaptureFaults::TakeCaptureFault(KelCaptureKind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Take(State(kind).captureFaults);
}

bool KelCaptureFaults::DpiMonitorServerFails() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Reading does not use this up; it holds until it is set again or Reset.
  return g_dpiFails;
}

void KelCaptureFaults::Count(KelCaptureKind kind, int Counters::*field) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The caller names the counter by member pointer, for example &Counters::inits.
  ++(State(kind).counters.*field);
}

void KelCaptureFaults::CountDpiMonitorServerRun() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_dpiRuns;
}

}  // namespace kelcast
