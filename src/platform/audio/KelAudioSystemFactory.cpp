#include "platform/audio/KelAudioSystemFactory.h"

#include <mutex>

#include "platform/audio/sim/SimAudioSystem.h"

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
  // Until a sound-server back end exists: one silent stereo output device.
  auto sim = std::make_shared<SimAudioSystem>();
  sim->AddDevice(SimAudioDevice::Config{});
  return sim;
}

void Use(std::shared_ptr<IKelAudioSystem> system) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_chosen = std::move(system);
}

}  // namespace KelAudioSystemFactory
