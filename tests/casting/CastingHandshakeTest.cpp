// The start handshake over real TCP, from the request to pictures and sound
// decoded by the receiver emulator, and the chains' rebuilding.
#include <gtest/gtest.h>

#include "CastingTestHost.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/message/SdkAvStream.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoPusher.h"

namespace {

using Casting = CastingTestHost;

TEST_F(Casting, HandshakeToDecodedPicturesAndSound) {
  StartCasting();
  auto request = receiver.WaitFor(MessageGroup::kAVStream, 2, 3000);
  ASSERT_TRUE(request);
  auto mode = std::dynamic_pointer_cast<SDK_AVStream::DisplayModeMessage>(request);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->occupy, 0);
  EXPECT_EQ(mode->authorizeMode, 1);
  // Outside preview the stream starts with the display direction.
  auto direction = std::dynamic_pointer_cast<SDK_AVStream::DisplayDirectionMessage>(
      receiver.WaitFor(MessageGroup::kAVStream, 4, 3000));
  ASSERT_TRUE(direction);
  EXPECT_EQ(direction->direction, 1);

  EXPECT_TRUE(receiver.Video()->WaitForFrames(10, 10000));
  EXPECT_TRUE(receiver.Audio()->WaitForFrames(10, 10000));
  EXPECT_EQ(client.Count("OnStartFailed"), 0);

  Service().EndStream();
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(Service().Capturer(), nullptr);
  EXPECT_EQ(Service().AudioRecorder(), nullptr);
}

// The capturer's privacy-switch counter is process-wide: from the second
// chain on, building the capturer already starts its thread. Every stage of
// every chain must still run.
TEST_F(Casting, ThreeChainsInOneProcessEachRunAllStages) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const auto video = receiver.Video()->GetTotals().frames;
    const auto audio = receiver.Audio()->GetTotals().frames;
    StartCasting();
    ASSERT_TRUE(Service().Capturer()->Running());
    ASSERT_TRUE(Service().AudioRecorder()->Running());
    EXPECT_TRUE(receiver.Video()->WaitForFrames(video + 5, 10000));
    EXPECT_TRUE(receiver.Audio()->WaitForFrames(audio + 5, 10000));
    Service().EndStream();
    EXPECT_TRUE(Service().StreamIdle());
    // The receiver takes the next cast on fresh connections.
    EXPECT_TRUE(receiver.Video()->WaitForDisconnections(cycle + 1, 5000));
  }
}

}  // namespace
