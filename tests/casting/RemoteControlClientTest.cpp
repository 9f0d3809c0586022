// The default-audio switch while casting, over the simulated audio system.
#include <gtest/gtest.h>

#include "casting/RemoteControlClient.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "platform/audio/sim/SimAudioSystem.h"

using namespace kelcast;

namespace {

// Each test installs its own simulated audio system in the factory, then has the one shared client
// switch the default device and restore it, with and without a virtual device present.
class RemoteControlClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The client and the factory's choice outlive a test, so both are reset; the restore goes
    // first, while the test's audio system is still installed.
    RemoteControlClient::Instace()->RestoreDefaultAudio();
    KelAudioSystemFactory::Use(nullptr);
  }
};

TEST_F(RemoteControlClientTest, SwitchesToTheVirtualDeviceAndBack) {
  auto system = std::make_shared<SimAudioSystem>();
  SimAudioDevice::Config speakers;
  system->AddDevice(speakers);
  SimAudioDevice::Config virtualDevice;
  virtualDevice.id = RemoteControlClient::kVirtualAudioDeviceId;
  system->AddDevice(virtualDevice);
  KelAudioSystemFactory::Use(system);

  RemoteControlClient* client = RemoteControlClient::Instace();
  client->SetVAudioDefault();
  EXPECT_TRUE(client->Switched());
  EXPECT_EQ(system->DefaultDevice()->Id(), RemoteControlClient::kVirtualAudioDeviceId);
  client->SetVAudioDefault();  // a second start keeps the first previous default
  client->RestoreDefaultAudio();
  EXPECT_FALSE(client->Switched());
  // Had the second SetVAudioDefault recorded the default of that moment, this would be the virtual
  // device's id.
  EXPECT_EQ(system->DefaultDevice()->Id(), speakers.id);
}

TEST_F(RemoteControlClientTest, WithoutAVirtualDeviceTheDefaultStays) {
  auto system = std::make_shared<SimAudioSystem>();
  system->AddDevice(SimAudioDevice::Config{});
  KelAudioSystemFactory::Use(system);
  RemoteControlClient* client = RemoteControlClient::Instace();
  // The count lives in the shared client and may include an earlier test's calls, so only the
  // difference is checked.
  const int sets = client->SetCalls();
  client->SetVAudioDefault();
  EXPECT_EQ(client->SetCalls(), sets + 1);
  EXPECT_FALSE(client->Switched());
  EXPECT_EQ(system->DefaultDevice()->Id(), SimAudioDevice::Config{}.id);
  // Restoring when no switch took place must leave the default alone.
  client->RestoreDefaultAudio();
  EXPECT_EQ(system->DefaultDevice()->Id(), SimAudioDevice::Config{}.id);
}

}  // namespace
