/*
 * Keeps the list of simulated devices, the current default and the clients to be told when it
 * changes. Devices and task counts sit under one mutex and the clients under another, so a default
 * change is stored first and announced after the first mutex is free.
 */
#include "platform/audio/sim/SimAudioSystem.h"

#include <algorithm>

namespace kelcast {

SimAudioSystem::~SimAudioSystem() {
  std::lock_guard<std::mutex> lock(notifyMutex_);
  for (auto* c : clients_) c->Release();
  clients_.clear();
}

std::shared_ptr<IKelAudioEndpoint> SimAudioSystem::GetDefaultAudioEndpoint(EDataFlow flow,
                                                                           ERole /*role*/) {
  if (flow != eRender) return nullptr;  // the sim has output devices only
  // Null until a device has been added.
  std::lock_guard<std::mutex> lock(mutex_);
  return default_;
}

bool SimAudioSystem::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (!client) return false;
  std::lock_guard<std::mutex> lock(notifyMutex_);
  // Each entry holds its own reference, released on unregistering or in the destructor.
  client->AddRef();
  clients_.push_back(client);
  return true;
}

bool SimAudioSystem::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  std::lock_guard<std::mutex> lock(notifyMutex_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return false;
  clients_.erase(it);
  client->Release();
  return true;
}

uintptr_t SimAudioSystem::SetMmThreadCharacteristics(const char* task) {
  if (!task) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  ++tasks_[task];
  ++held_;
  // The number of distinct task names so far, which is nonzero after the insert. It does not
  // identify a call: asking twice for the same first task gives 1 both times.
  return static_cast<uintptr_t>(tasks_.size());
}

void SimAudioSystem::RevertMmThreadCharacteristics(uintptr_t handle) {
  // Zero is what a refused request returned, so it has nothing to give back.
  if (handle != 0) --held_;
}

std::shared_ptr<SimAudioDevice> SimAudioSystem::AddDevice(SimAudioDevice::Config config) {
  auto device = std::make_shared<SimAudioDevice>(std::move(config));
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(device);
  // The first device becomes the default without a notification.
  if (!default_) default_ = device;
  return device;
}

bool SimAudioSystem::SetDefaultDevice(const std::wstring& id) {
  {
    // Released before the clients are called, so they can ask for the new default from inside the
    // callback.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d->Id() == id; });
    // An unknown id leaves the default alone and notifies nobody.
    if (it == devices_.end()) return false;
    default_ = *it;
  }
  std::lock_guard<std::mutex> lock(notifyMutex_);
  // Each client hears once per role, so two clients make six calls, even when the device was the
  // default already.
  for (auto* c : clients_) {
    for (ERole role : {eConsole, eMultimedia, eCommunications}) {
      c->OnDefaultDeviceChanged(eRender, role, id.c_str());
    }
  }
  return true;
}

std::shared_ptr<SimAudioDevice> SimAudioSystem::DefaultDevice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_;
}

int SimAudioSystem::RegisteredClients() const {
  std::lock_guard<std::mutex> lock(notifyMutex_);
  return static_cast<int>(clients_.size());
}

int SimAudioSystem::ThreadCharacteristicsSet(const std::string& task) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A lookup with find adds no entry for an unknown task, which would otherwise raise the handles
  // given out later.
  auto it = tasks_.find(task);
  return it == tasks_.end() ? 0 : it->second;
}

}  // namespace kelcast
