/*
 * Hands out the sound back end: one set through Use wins over the platform's, which is asked for
 * afresh on each call and only after the lock is released.
 */
#include "platform/audio/KelAudioSystemFactory.h"

#include <mutex>

#include "platform/KelPlatform.h"

namespace kelcast {

namespace {
std::mutex g_mutex;
std::shared_ptr<IKelAudioSystem> g_chosen;  // guarded by g_mutex
}  // namespace

namespace KelAudioSystemFactory {

std::shared_ptr<IKelAudioSystem> Create() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_chosen) return g_chosen;
  }
  return KelPlatform::Sound();
}

void Use(std::shared_ptr<IKelAudioSystem> system) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_chosen = std::move(system);
}

}  // namespace KelAudioSystemFactory

}  // namespace kelcast
