/*
 * Counts the leases held and initialises libcurl once for them, all under one mutex. A Lease joins
 * the count only after initialisation succeeded, and its destructor takes off only what was added,
 * so the count stays exact.
 */
#include "transfer/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

struct GlobalState {
  std::mutex mutex;
  bool initialised = false;  // guarded by mutex
  int leases = 0;            // guarded by mutex

  ~GlobalState() {
    std::lock_guard<std::mutex> lock(mutex);
    if (initialised && leases == 0) {
      curl_global_cleanup();
    }
  }
};

GlobalState& State() {
  // Created at the first call, which C++ makes thread-safe.
  static GlobalState state;
  return state;
}

}  // namespace

CurlGlobal::Lease::Lease() {
  GlobalState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.initialised) {
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    // On failure initialised stays false, so the next lease tries again, and ok_ stays false, so
    // this one is not counted down.
    if (code != CURLE_OK) {
      KEL_LOG(3) << "libcurl cannot be initialised: " << curl_easy_strerror(code);
      return;
    }
    state.initialised = true;
  }
  ++state.leases;
  ok_ = true;
}

CurlGlobal::Lease::~Lease() {
  if (!ok_) return;
  GlobalState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.leases;
}

int CurlGlobal::ActiveLeases() {
  GlobalState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.leases;
}

bool CurlGlobal::Initialised() {
  GlobalState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.initialised;
}

}  // namespace kelcast
