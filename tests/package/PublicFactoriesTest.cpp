// The factories and the platform choice of the public headers: what a host
// gets for bad arguments, and a remote control made by its factory driven
// through the public interface alone against the receiver emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/KelHostSession.h"
#include "kelcast/KelPlatformChoice.h"
#include "kelcast/KelServices.h"
#include "kelcast/KelVersion.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

// Upper limit in milliseconds for each wait on the emulator's answer. The condition wait ends as
// soon as its predicate holds, so only a failing run takes this long.
constexpr int kWaitMs = 5000;

TEST(PublicFactoriesTest, VersionMatchesTheHeader) {
  EXPECT_STREQ(kelcast_version(), KELCAST_VERSION_STRING);
}

// "sim" is chosen first so that the refused name has a known choice to leave in place. The failed
// call returns false, and Chosen() still gives the earlier name.
TEST(PublicFactoriesTest, PlatformChoiceKeepsWhatIsInUseOnAnUnknownName) {
  ASSERT_TRUE(KelPlatformChoice::Choose("sim"));
  EXPECT_FALSE(KelPlatformChoice::Choose("no-such-platform"));
  EXPECT_EQ(KelPlatformChoice::Chosen(), "sim");
}

TEST(PublicFactoriesTest, NullClientOrSessionGivesNoService) {
  testing::NiceMock<MockPlayClient> client;
  KelHostSession session;
  // {client, session, whether a service is expected}
  struct Case {
    IKelMediaStreamPlayClient* client;
    KelMediaPlaySession* session;
    bool service;
  };
  // The first two rows each leave out exactly one argument, so a factory that checked only one
  // pointer would fail one of them. The third row shows that the null, and not the unconnected
  // session, causes the refusal.
  for (const Case& c : {Case{nullptr, &session, false}, Case{&client, nullptr, false},
                        Case{&client, &session, true}}) {
    SCOPED_TRACE(testing::Message() << "client " << c.client << ", session " << c.session);
    EXPECT_EQ(CreateKelMediaStreamPlayService(c.client, c.session) != nullptr, c.service);
    EXPECT_EQ(CreateKelDocumentFile(c.client, c.session) != nullptr, c.service);
    EXPECT_EQ(CreateKelReverseRemoteControl(c.client, c.session) != nullptr, c.service);
    EXPECT_EQ(CreateByodClient(c.client, c.session) != nullptr, c.service);
  }
  // The reverse screen works without a session (it then sends nothing).
  EXPECT_EQ(CreateKelMediaStreamReversePlayService(nullptr, &session), nullptr);
  EXPECT_NE(CreateKelMediaStreamReversePlayService(&client, nullptr), nullptr);
}

TEST(PublicFactoriesTest, RemoteControlStartsThroughItsPublicInterface) {
  KelPlatform::Sim().Reset();
  ReceiverEmulator emulator;
  ASSERT_TRUE(emulator.OpenRemoteControlPort());
  RemoteControlReceiver* receiver = emulator.RemoteControl();
  // The pair set here is the one the client mock must get back as OnRemoteControlPort(1, 7).
  receiver->SetPortAnswer(1, 7);
  ASSERT_TRUE(emulator.Listen());
  KelHostSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
  testing::NiceMock<MockPlayClient> client;
  std::unique_ptr<IKelReverseRemoteControlService> control =
      CreateKelReverseRemoteControl(&client, &session);
  ASSERT_NE(control, nullptr);
  // The handler holds `control` by reference and calls through it for each message of the control
  // group. Messages must therefore have stopped before the pointer is reset, which fixes the order
  // of Disconnect() and reset() at the end.
  session.RegisterGroupHandler(
      MessageGroup::kControl,
      [&control](const std::shared_ptr<SDK_Message::MessageHeader>& m) { control->TryParse(m); });

  std::mutex mutex;
  std::condition_variable answered;
  bool port = false;
  // Set before the start request, since the answer may come at once. WillOnce also makes a second
  // port answer a failure. The flag is written under the mutex because the callback can run on
  // another thread than the test's.
  EXPECT_CALL(client, OnRemoteControlPort(1, 7)).WillOnce(testing::InvokeWithoutArgs([&] {
    std::lock_guard<std::mutex> lock(mutex);
    port = true;
    answered.notify_all();
  }));
  control->StartReverRemoteControl();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so an answer that came before this line is not
    // missed.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return port; }));
  }
  EXPECT_TRUE(control->Start());
  control->SetYuvRect(1920, 1080, 0, 0);
  // Read just before the input call, so the wait asks for at least one message more than had
  // arrived by then: with 2 counted here, it waits for 3.
  const size_t before = receiver->Count();
  EXPECT_TRUE(control->ReverseRemoteControl(10, 10, 1));
  EXPECT_TRUE(receiver->WaitForCount(before + 1, kWaitMs));

  session.Disconnect();  // no TryParse after this
  control.reset();
}

}  // namespace
