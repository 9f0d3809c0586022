// The start handshake over real TCP, from the request to pictures and sound
// decoded by the receiver emulator, and the chains' rebuilding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "CastingTestHost.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "casting/RemoteControlClient.h"
#include "frame/MediaClock.h"
#include "kelcast/message/SdkAvStream.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

using namespace kelcast;

namespace {

using Casting = CastingTestHost;

// Time enough for the start timer's thread, which looks at a manual clock
// every few milliseconds, to see it moved on.
constexpr std::chrono::milliseconds kTimerLook{100};

// Moves the clock on by `count` start time-outs, one at a time, and gives the
// timer's thread the time to see each.
void PassTimeOuts(ManualClock& clock, int count) {
  for (int i = 0; i < count; ++i) {
    clock.AdvanceMs(KelMediaStreamPlayService::kStartTimeoutMs);
    std::this_thread::sleep_for(kTimerLook);
  }
}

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
    const int64_t before = MediaClock::NowMs();
    StartCasting();
    ASSERT_TRUE(Service().Capturer()->Running());
    ASSERT_TRUE(Service().AudioRecorder()->Running());
    EXPECT_TRUE(receiver.Video()->WaitForFrames(video + 5, 10000));
    EXPECT_TRUE(receiver.Audio()->WaitForFrames(audio + 5, 10000));
    // Stamps count from this chain's start: none is older than the chain.
    for (const auto& frame : receiver.Video()->Frames()) {
      if (frame.arrivalMs < before) continue;
      EXPECT_LE(int64_t(frame.timeStamp), frame.arrivalMs - before);
    }
    for (const auto& frame : receiver.Audio()->Frames()) {
      if (frame.arrivalUs / 1000 < before) continue;
      EXPECT_LE(int64_t(frame.timeStamp), frame.arrivalUs / 1000 - before + 1);
    }
    Service().EndStream();
    EXPECT_TRUE(Service().StreamIdle());
    // The receiver takes the next cast on fresh connections.
    EXPECT_TRUE(receiver.Video()->WaitForDisconnections(cycle + 1, 5000));
  }
}

// Each refusal releases the service before the host hears of it; -101 also
// tells the receiver to stop pushing. An unknown result changes nothing.
TEST_F(Casting, RefusalCodesReleaseBeforeTheHostHears) {
  struct Row {
    int32_t result;
    const char* callback;
    bool stopPushing;
  };
  const Row rows[] = {{-100, "OnStartFailed", false},
                      {-101, "OnStartRefused101", true},
                      {-102, "OnStartRefused102", false},
                      {-103, "OnStartRefused103", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    receiver.SetStartAnswer(row.result, 70, {1, 2, 0});
    bool idleWhenTold = false;
    client.SetHook([&](const std::string& event) {
      if (RecordingHostClient::Is(event, row.callback)) idleWhenTold = Service().StreamIdle() && !Service().Capturer();
    });
    const int before = client.Count(row.callback);
    ASSERT_TRUE(Service().Start(false, 1));
    ASSERT_TRUE(client.WaitForEvent(row.callback, before + 1));
    EXPECT_TRUE(idleWhenTold);
    if (row.callback == std::string("OnStartFailed")) {
      EXPECT_EQ(client.Last("OnStartFailed"), "OnStartFailed(1)");
    }
    auto stop = receiver.WaitFor(MessageGroup::kAVStream, 3, row.stopPushing ? 3000 : 200);
    EXPECT_EQ(stop != nullptr, row.stopPushing);
    client.SetHook(nullptr);
  }

  LogCapture log;
  receiver.SetStartAnswer(7, 70, {1, 2, 0});
  ASSERT_TRUE(Service().Start(false, 1));
  for (int i = 0; i < 200 && log.Count("The response of start share screen parse error", 3) == 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.Count("The response of start share screen parse error", 3), 1);
  EXPECT_TRUE(Service().StreamRequesting());
  EXPECT_EQ(Service().Capturer(), nullptr);
  EXPECT_EQ(client.Count("OnStreamReady"), 0);
}

TEST_F(Casting, StartTwiceAndStartOccupy) {
  receiver.SetAnswerStart(false);
  LogCapture log;
  EXPECT_TRUE(Service().Start(false, 5));
  EXPECT_FALSE(Service().Start(false, 5));
  EXPECT_FALSE(Service().StartOccupy());
  EXPECT_EQ(log.Count("It has been requesting already", 1), 2);
  auto first = std::dynamic_pointer_cast<SDK_AVStream::DisplayModeMessage>(
      receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->occupy, 0);
  EXPECT_EQ(first->authorizeMode, 5);
  EXPECT_FALSE(receiver.WaitFor(MessageGroup::kAVStream, 2, 200));

  Service().EndStream();
  EXPECT_TRUE(Service().StartOccupy());
  auto occupy = std::dynamic_pointer_cast<SDK_AVStream::DisplayModeMessage>(
      receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  ASSERT_TRUE(occupy);
  EXPECT_EQ(occupy->occupy, 1);
  EXPECT_EQ(occupy->authorizeMode, 1);
  EXPECT_NE(occupy->sequence, first->sequence);
}

// An answer after the time-out is told to stop pushing; the host hears
// nothing more.
TEST_F(Casting, LateAnswerAfterTheTimeOut) {
  ManualClock clock;
  receiver.SetAnswerStart(false);
  LogCapture log;
  ASSERT_TRUE(Service().Start(false, 1));
  auto request = receiver.WaitFor(MessageGroup::kAVStream, 2, 3000);
  ASSERT_TRUE(request);
  clock.AdvanceMs(KelMediaStreamPlayService::kStartTimeoutMs - 10);
  std::this_thread::sleep_for(kTimerLook);
  EXPECT_EQ(client.Count("OnStartFailed"), 0);
  clock.AdvanceMs(10);
  ASSERT_TRUE(client.WaitForEvent("OnStartFailed", 1));
  EXPECT_EQ(client.Last("OnStartFailed"), "OnStartFailed(1)");
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(log.Count("Start Stream Request Timeout", 2), 1);

  auto late = FromReceiver<SDK_AVStream::MediaPortMessage>(102, request->sequence);
  late->result = 1;
  late->videoPort = receiver.Video()->Port();
  late->audioPort = receiver.Audio()->Port();
  ASSERT_TRUE(receiver.Send(late));
  EXPECT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 3, 3000));
  EXPECT_EQ(client.Count("OnStreamReady"), 0);
  EXPECT_EQ(Service().Capturer(), nullptr);
  // One expiry only: the handler stopped the timer.
  PassTimeOuts(clock, 2);
  EXPECT_EQ(client.Count("OnStartFailed"), 1);
}

// The time-out spans the request to StartStream: built chains are kept.
TEST_F(Casting, TimeOutBetweenAnswerAndStartStreamKeepsTheChains) {
  ManualClock clock;
  ASSERT_TRUE(Service().Start(false, 1));
  ASSERT_TRUE(client.WaitForEvent("OnStreamReady", 1));
  clock.AdvanceMs(KelMediaStreamPlayService::kStartTimeoutMs);
  ASSERT_TRUE(client.WaitForEvent("OnStartFailed", 1));
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_NE(Service().Capturer(), nullptr);
  EXPECT_NE(Service().AudioPusher(), nullptr);
}

// Start(true, ...) and a Start from inside OnStartFailed (on the timer's
// thread) both send a request and arm no time-out.
TEST_F(Casting, StartsThatArmNoTimeOut) {
  ManualClock clock;
  receiver.SetAnswerStart(false);
  ASSERT_TRUE(Service().Start(true, 1));
  ASSERT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  PassTimeOuts(clock, 2);
  EXPECT_TRUE(Service().StreamRequesting());
  EXPECT_EQ(client.Count("OnStartFailed"), 0);
  Service().EndStream();

  std::atomic<bool> restarted{false};
  client.SetHook([&](const std::string& event) {
    if (RecordingHostClient::Is(event, "OnStartFailed") && !restarted) restarted = Service().Start(false, 1);
  });
  ASSERT_TRUE(Service().Start(false, 1));
  ASSERT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  clock.AdvanceMs(KelMediaStreamPlayService::kStartTimeoutMs);
  ASSERT_TRUE(client.WaitForEvent("OnStartFailed", 1));
  EXPECT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  PassTimeOuts(clock, 2);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(client.Count("OnStartFailed"), 1);
  EXPECT_TRUE(Service().StreamRequesting());
  client.SetHook(nullptr);
}

// The receiver's own cast request always casts the desktop.
TEST_F(Casting, CastRequestResetsTheCastWindow) {
  receiver.SetAnswerStart(false);
  castWindow.store(HandleFromNumber<HWND>(0x4242));
  ASSERT_TRUE(receiver.Send(FromReceiver<SDK_Message::MessageHeader>(101)));
  ASSERT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 2, 3000));
  EXPECT_EQ(castWindow.load(), HWND{});
  EXPECT_TRUE(Service().StreamRequesting());
}

// A window that went away while the request was pending ends the cast.
TEST_F(Casting, CastWindowClosedWhileWaiting) {
  receiver.SetAnswerStart(false);
  SimWindowConfig config;
  config.rect = RECT{100, 100, 500, 400};
  const HWND window = KelPlatform::Sim().AddWindow(config);
  Service().SetWindowInfo(static_cast<int>(NumberFromHandle(window)), MIRROR_ORDINARY);
  ASSERT_TRUE(Service().Start(false, 1));
  auto request = receiver.WaitFor(MessageGroup::kAVStream, 2, 3000);
  ASSERT_TRUE(request);
  KelPlatform::Sim().DestroyWindow(window);
  auto answer = FromReceiver<SDK_AVStream::MediaPortMessage>(102, request->sequence);
  answer->result = 1;
  ASSERT_TRUE(receiver.Send(answer));
  ASSERT_TRUE(client.WaitForEvent("OnCastWindowClosed", 1));
  EXPECT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 3, 3000));
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(client.Count("OnStreamReady"), 0);
  castWindow.store(0);
}

// Before any accepted answer the process-wide copies are ports 65535 and a
// size of 0 x 0, so run it in a process of its own.
TEST_F(Casting, ReConnectPlayBeforeAnyAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = KelMediaStreamPlayService::LastVideoPort() == 65535 &&
                  KelMediaStreamPlayService::LastAudioPort() == 65535;
        Service().ReConnectPlay();
        ok = ok && client.Count("OnStreamReady") == 1 && Service().StreamIdle() &&
             Service().VideoPusher() && Service().VideoPusher()->Port() == 65535 &&
             Service().AudioPusher() && Service().AudioPusher()->Port() == 65535 &&
             Service().Transcoder() && Service().Transcoder()->ServerWidth() == 0 &&
             Service().Transcoder()->ServerHeight() == 0 && Service().AudioRecorder();
        if (!ok) {
          std::fprintf(stderr, "ready %d idle %d video %d audio %d width %d\n",
                       client.Count("OnStreamReady"), Service().StreamIdle() ? 1 : 0,
                       Service().VideoPusher() ? Service().VideoPusher()->Port() : -1,
                       Service().AudioPusher() ? Service().AudioPusher()->Port() : -1,
                       Service().Transcoder() ? Service().Transcoder()->ServerWidth() : -1);
        }
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);  // the threads still run: no static destructors
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Casting, EndStreamOnANeverStartedService) {
  LogCapture log;
  const int restores = RemoteControlClient::Instace()->RestoreCalls();
  const int stops = CtcpController::GetInstance().StopCount();
  Service().EndStream();
  EXPECT_EQ(log.Count("Release", 1), 1);
  EXPECT_EQ(RemoteControlClient::Instace()->RestoreCalls(), restores + 1);
  EXPECT_EQ(CtcpController::GetInstance().StopCount(), stops + 1);
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_FALSE(Service().WorkerRunning());
}

// 103 reaches the host as a CloseResponseMessage, and 112 releases. The
// wire gives every code its registered class, so the class checks are made
// by handing the service other classes directly.
TEST_F(Casting, ReceiverClosesAndReleases) {
  StartCasting();
  auto quit = FromReceiver<SDK_Message::CloseResponseMessage>(103);
  quit->reason = 4;
  ASSERT_TRUE(receiver.Send(quit));
  ASSERT_TRUE(client.WaitForEvent("OnStreamQuit", 1));
  EXPECT_EQ(client.Last("OnStreamQuit"), "OnStreamQuit(4)");

  quit->command = 105;  // not a display size
  Service().TryParse(quit);
  EXPECT_EQ(client.Count("OnDisplaySizeChanged"), 1);
  auto notQuit = FromReceiver<SDK_Message::ResponseMessage>(103);
  Service().TryParse(notQuit);
  EXPECT_EQ(client.Count("OnStreamQuit"), 1);
  // 112 acts whatever the class.
  Service().TryParse(FromReceiver<SDK_AVStream::RatioRequestMessage>(112));
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(Service().Capturer(), nullptr);

  StartCasting();
  ASSERT_TRUE(receiver.Send(FromReceiver<SDK_Message::MessageHeader>(112)));
  for (int i = 0; i < 300 && !Service().StreamIdle(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Service().StreamIdle());
}

// Destroying the service returns in every state.
TEST_F(Casting, DestructionInEveryState) {
  receiver.SetAnswerStart(false);
  ASSERT_TRUE(Service().Start(false, 1));  // requesting, timer armed
  MakeService();
  receiver.SetAnswerStart(true);
  ASSERT_TRUE(Service().Start(false, 1));  // built, not started
  ASSERT_TRUE(client.WaitForEvent("OnStreamReady", 1));
  MakeService();
  StartCasting();  // working
  EXPECT_TRUE(receiver.Video()->WaitForFrames(3, 10000));
  MakeService();
  EXPECT_TRUE(Service().StreamIdle());
}

}  // namespace

namespace {

// Every command code with messages of every class the service reads, and
// extreme values in them, changes nothing it should not and crashes nothing.
TEST_F(Casting, AnyCodeWithAnyClassIsSafe) {
  receiver.SetAnswerStart(false);
  std::vector<std::shared_ptr<SDK_Message::MessageHeader>> samples;
  samples.push_back(std::make_shared<SDK_Message::MessageHeader>());
  samples.push_back(std::make_shared<SDK_Message::ResponseMessage>());
  auto ports = std::make_shared<SDK_AVStream::MediaPortMessage>();
  ports->result = 1;
  ports->videoPort = -1;
  ports->audioPort = 0x7fffffff;
  ports->ctcpPort = -5;
  samples.push_back(ports);
  auto size = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  size->width = INT32_MIN;
  size->height = INT32_MAX;
  size->desireFps = INT32_MIN;
  size->version = 255;
  samples.push_back(size);
  auto preview = std::make_shared<SDK_AVStream::PreviewDisplayModeMessage>();
  preview->previewPort = -1;
  preview->previewWidth = -7;
  preview->previewHeight = INT32_MAX;
  samples.push_back(preview);
  auto touch = std::make_shared<SDK_AVStream::TouchbackPortMessage>();
  touch->result = 1;
  touch->touchPort = -1;
  samples.push_back(touch);
  auto key = std::make_shared<SDK_AVStream::PptOperateMessage>();
  key->key = INT32_MIN;
  samples.push_back(key);
  auto quit = std::make_shared<SDK_Message::CloseResponseMessage>();
  quit->reason = INT32_MIN;
  samples.push_back(quit);

  for (int code = 0; code < 256; ++code) {
    if (code == 101) continue;  // a real start request; covered on its own
    for (auto& m : samples) {
      m->command = static_cast<uint8_t>(code);
      m->sequence = static_cast<uint32_t>(code * 7919);
      Service().TryParse(m);
    }
  }
  Service().TryParse(nullptr);
  Service().EndStream();
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(Service().Capturer(), nullptr);
}

}  // namespace
