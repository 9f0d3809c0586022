// The controls during casting over real TCP: display size, pause and resume
// with the mirror status, display requests, preview, the receiver's keys.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CastingTestHost.h"
#include "audio/KelMediaAudioPusher.h"
#include "casting/KelKeyboardUtils.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkSession.h"
#include "platform/KelPlatform.h"
#include "platform/net/SocketBuilder.h"
#include "platform/sim/SimDesktop.h"
#include "platform/system/KelConfigSys.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

using namespace kelcast;

namespace {

using Controls = CastingTestHost;

template <typename T>
std::shared_ptr<T> As(const std::shared_ptr<SDK_Message::MessageHeader>& m) {
  return std::dynamic_pointer_cast<T>(m);
}

int CountReceived(ReceiverEmulator& receiver, uint8_t group, uint8_t command) {
  int n = 0;
  for (const auto& m : receiver.Received()) n += m->group == group && m->command == command;
  return n;
}

TEST_F(Controls, DisplaySizeIsEvenAndZeroChangesOnlyTheStoredSize) {
  StartCasting();
  LogCapture log;
  SendDisplaySize(1081, 721);
  ASSERT_TRUE(client.WaitForEvent("OnDisplaySizeChanged", 2));
  EXPECT_EQ(client.Last("OnDisplaySizeChanged"), "OnDisplaySizeChanged(1080,720)");
  EXPECT_EQ(Service().Transcoder()->ServerWidth(), 1080);
  EXPECT_EQ(Service().Transcoder()->ServerHeight(), 720);
  EXPECT_EQ(KelMediaStreamPlayService::LastServerWidth(), 1080);
  EXPECT_EQ(log.Count("Receice resolving width: 1081, height: 721 ,caculation width: 1080 "
                      ",height: 720,1,30,70",
                      2),
            1);

  SendDisplaySize(0, 500, 20);
  for (int i = 0; i < 300 && Service().Capturer()->FrameInterval() != 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Service().ServerWidth(), 0);
  EXPECT_EQ(Service().ServerHeight(), 500);
  EXPECT_EQ(Service().Capturer()->FrameInterval(), 50);  // the frame rate still applies
  EXPECT_EQ(Service().Transcoder()->ServerWidth(), 1080);
  EXPECT_EQ(client.Count("OnDisplaySizeChanged"), 2);
  EXPECT_EQ(log.Count("KelMediaVideoEncoder::RequestKeyFrame"), 1);  // only for 1080 x 720

  // Command 113 asks the encoder for a key frame.
  ASSERT_TRUE(receiver.Send(FromReceiver<SDK_Message::MessageHeader>(113)));
  for (int i = 0; i < 300 && log.Count("KelMediaVideoEncoder::RequestKeyFrame") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.Count("KelMediaVideoEncoder::RequestKeyFrame"), 2);
}

// Pause tells the receiver "status 0", Resume waits a second after a pause
// and then tells it "status 1"; the identifier is the session's.
// The cursor flag reaches the running capturer and the ones built later.
TEST_F(Controls, CursorFlagFollowsIntoTheCapturer) {
  StartCasting();
  EXPECT_TRUE(Service().Capturer()->CursorVisible());  // on by default
  Service().SetCursorVisible(false);
  EXPECT_FALSE(Service().Capturer()->CursorVisible());
  Service().EndStream();
  ASSERT_TRUE(Service().StreamIdle());
  Service().SetCursorVisible(false);  // no capturer: only stored
  StartCasting();
  EXPECT_FALSE(Service().Capturer()->CursorVisible());
  Service().SetCursorVisible(true);
  EXPECT_TRUE(Service().Capturer()->CursorVisible());
}

TEST_F(Controls, PauseAndResumeSendTheMirrorStatus) {
  EXPECT_FALSE(Service().Pause());  // no capturer yet
  EXPECT_FALSE(Service().Resume());
  StartCasting();
  LogCapture log;
  ASSERT_TRUE(Service().Pause());
  EXPECT_TRUE(Service().Capturer()->IsPaused());
  EXPECT_TRUE(Service().AudioPusher()->Paused());
  auto paused = As<SDK_Session::FlexibleMessage>(receiver.WaitFor(MessageGroup::kSession, 66, 3000));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->text,
            "{\"messageId\":4,\"messageClass\":\"com.kel.velmira.protocol.flexible."
            "MirrorStatusMessage\",\"status\":0,\"identifier\":\"kelcast-pc\"}");

  ASSERT_TRUE(Service().Resume());
  EXPECT_EQ(log.Count("Resume wait", 1), 1);
  EXPECT_FALSE(Service().Capturer()->IsPaused());
  auto resumed = As<SDK_Session::FlexibleMessage>(receiver.WaitFor(MessageGroup::kSession, 66, 3000));
  ASSERT_TRUE(resumed);
  EXPECT_NE(resumed->text.find("\"status\":1,"), std::string::npos);

  ASSERT_TRUE(Service().Resume());  // no pause before it: no wait
  EXPECT_EQ(log.Count("Resume wait", 1), 1);
}

// Orientation, fill, full screen and touch requests go out only while
// working; the orientation's argument never enters the message.
TEST_F(Controls, DisplayRequestsOnlyWhileWorking) {
  LogCapture log;
  EXPECT_FALSE(Service().ChangeOrientation(IKelMediaStreamPlayService::ORIENTATION_90));
  EXPECT_FALSE(Service().Fill(IKelMediaStreamPlayService::FILL_ON));
  EXPECT_FALSE(Service().FullScreen(true));
  EXPECT_FALSE(Service().CloseTouchBack());
  EXPECT_EQ(Service().OpenTouchBack(), IKelMediaStreamPlayClient::TB_CANNOT_OPEN);
  EXPECT_EQ(log.Count("Can't open touch back", 1), 1);

  StartCasting();  // sends one direction message itself
  ASSERT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 4, 3000));
  EXPECT_TRUE(Service().ChangeOrientation(IKelMediaStreamPlayService::ORIENTATION_270));
  auto direction =
      As<SDK_AVStream::DisplayDirectionMessage>(receiver.WaitFor(MessageGroup::kAVStream, 4, 3000));
  ASSERT_TRUE(direction);
  EXPECT_EQ(direction->direction, 1);
  EXPECT_EQ(log.Count("Current is desktop casting, Change Orientation.", 1), 2);
  EXPECT_EQ(client.Count("OnOrientationChanged"), 2);

  EXPECT_TRUE(Service().Fill(static_cast<IKelMediaStreamPlayService::FillState>(5)));
  EXPECT_TRUE(Service().Fill(IKelMediaStreamPlayService::FILL_OFF));
  auto fill = As<SDK_AVStream::RatioRequestMessage>(receiver.WaitFor(MessageGroup::kAVStream, 7, 3000));
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->fill, 1);
  fill = As<SDK_AVStream::RatioRequestMessage>(receiver.WaitFor(MessageGroup::kAVStream, 7, 3000));
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->fill, 0);
  EXPECT_TRUE(Service().FullScreen(true));
  auto full = As<SDK_Session::FullScreenMessage>(receiver.WaitFor(MessageGroup::kSession, 5, 3000));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->fullScreen, 1);
  // Nothing went out before the stream worked.
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kAVStream, 7), 2);
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kSession, 5), 1);
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kAVStream, 6), 0);
}

// A preview builds only the video chain towards the preview port, stays
// Idle, and StartStream then skips the direction and slide-show messages.
TEST_F(Controls, PreviewBuildsOnlyVideo) {
  // The worker's own first report (nothing while Idle) must be behind us.
  for (int i = 0; i < 300 && Service().WorkerRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(Service().WorkerRunning());
  LogCapture log;
  auto wrong = FromReceiver<SDK_AVStream::DisplaySizeMessage>(111);
  Service().TryParse(wrong);
  EXPECT_EQ(log.Count("the response of start preview screen parse error", 3), 1);
  EXPECT_FALSE(Service().PreviewMode());

  auto preview = FromReceiver<SDK_AVStream::PreviewDisplayModeMessage>(111);
  preview->version = 70;  // the receiver's long video header
  preview->previewPort = receiver.Video()->Port();
  preview->previewWidth = 641;  // used as it comes
  preview->previewHeight = 360;
  ASSERT_TRUE(receiver.Send(preview));
  ASSERT_TRUE(client.WaitForEvent("OnPreviewReady", 1));
  EXPECT_TRUE(Service().PreviewMode());
  EXPECT_TRUE(Service().StreamIdle());
  ASSERT_NE(Service().VideoPusher(), nullptr);
  EXPECT_EQ(Service().VideoPusher()->Port(), receiver.Video()->Port());
  EXPECT_EQ(Service().Transcoder()->ServerWidth(), 641);
  EXPECT_EQ(Service().AudioPusher(), nullptr);
  EXPECT_EQ(Service().AudioRecorder(), nullptr);
  EXPECT_EQ(Service().OpenTouchBack(), IKelMediaStreamPlayClient::TB_CANNOT_OPEN);

  ASSERT_TRUE(Service().StartStream());
  EXPECT_TRUE(Service().StreamWorking());
  EXPECT_EQ(Service().OpenTouchBack(), IKelMediaStreamPlayClient::TB_CANNOT_OPEN);
  EXPECT_TRUE(receiver.Video()->WaitForFrames(5, 10000));
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kAVStream, 4), 0);
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kAVStream, 9), 0);
  EXPECT_EQ(CountReceived(receiver, MessageGroup::kAVStream, 6), 0);
}

// Two keyboard commands within two seconds launch the keyboard once; one
// already running is not launched again.
TEST_F(Controls, KeyboardLaunchesOnceWithinTwoSeconds) {
  ManualClock clock;
  SimDesktop& sim = KelPlatform::Sim();
  sim.RemoveProcess(L"osk.exe");
  const size_t before = sim.ShellLaunches().size();
  // The last launch counts from the construction.
  clock.AdvanceMs(2100);
  LogCapture log;
  Service().TryParse(FromReceiver<SDK_Message::MessageHeader>(108));
  sim.RemoveProcess(L"osk.exe");  // even when the first one has gone again
  Service().TryParse(FromReceiver<SDK_Message::MessageHeader>(108));
  auto launches = sim.ShellLaunches();
  ASSERT_EQ(launches.size(), before + 1);
  EXPECT_EQ(launches.back().verb, L"open");
  EXPECT_EQ(launches.back().file, L"osk.exe");
  EXPECT_GT(Service().OskResult(), 32);
  EXPECT_EQ(log.Count("returnCode", 3), 1);

  clock.AdvanceMs(2100);
  sim.AddProcess(L"osk.exe");
  Service().TryParse(FromReceiver<SDK_Message::MessageHeader>(108));
  EXPECT_EQ(sim.ShellLaunches().size(), before + 1);
  sim.RemoveProcess(L"osk.exe");
}

TEST_F(Controls, PresentationKeysBecomeKeyClicks) {
  SimDesktop& sim = KelPlatform::Sim();
  const size_t before = sim.InjectedInput().size();
  for (int key : {0, 1, 2, 7}) {
    auto m = FromReceiver<SDK_AVStream::PptOperateMessage>(110);
    m->key = key;
    ASSERT_TRUE(receiver.Send(m));
  }
  std::vector<KelInputEvent> input;
  for (int i = 0; i < 300; ++i) {
    input = sim.InjectedInput();
    if (input.size() >= before + 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(input.size(), before + 6);
  const int keys[] = {KelKeyboardUtils::kVkEscape, KelKeyboardUtils::kVkLeft,
                      KelKeyboardUtils::kVkRight};
  for (int i = 0; i < 3; ++i) {
    const KelInputEvent& down = input[before + 2 * i];
    const KelInputEvent& up = input[before + 2 * i + 1];
    EXPECT_EQ(down.kind, KelInputEvent::kKey);
    EXPECT_EQ(down.code, keys[i]);
    EXPECT_TRUE(down.down);
    EXPECT_EQ(up.code, keys[i]);
    EXPECT_FALSE(up.down);
  }
}

// Extended-screen casting: the worker reports the slide show, and a Release
// made while the worker waits for the service's lock (held here by the host
// inside OnStreamReady) returns.
TEST_F(Controls, ReleaseWhileTheWorkerWaitsForTheLock) {
  SimDesktop& sim = KelPlatform::Sim();
  sim.SetSlideShowShowing(true);
  Service().SwitchExtendScreen(true);
  EXPECT_TRUE(Service().ExtendMode());
  // The worker starts by reporting "not showing", then sees the show (the
  // bound leaves room for a sanitizer build on a loaded machine).
  auto ppt = As<SDK_AVStream::PptStatusMessage>(receiver.WaitFor(MessageGroup::kAVStream, 9, 10000));
  ASSERT_TRUE(ppt);
  EXPECT_EQ(ppt->showing, 0);
  ppt = As<SDK_AVStream::PptStatusMessage>(receiver.WaitFor(MessageGroup::kAVStream, 9, 10000));
  ASSERT_TRUE(ppt);
  EXPECT_EQ(ppt->showing, 1);
  EXPECT_TRUE(Service().WorkerRunning());

  std::atomic<bool> released{false};
  client.SetHook([&](const std::string& event) {
    if (event != "OnStreamReady") return;
    sim.SetSlideShowShowing(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the worker wants the lock
    Service().EndStream();
    released = true;
  });
  ASSERT_TRUE(Service().Start(false, 1));
  ASSERT_TRUE(client.WaitForEvent("OnStreamReady", 1, 10000));
  for (int i = 0; i < 500 && !released; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(released);
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_FALSE(Service().WorkerRunning());
  client.SetHook(nullptr);
  sim.SetSlideShowShowing(false);
}

// A chain whose receiver stops reading fills every queue back to the
// capturer; EndStream still returns.
TEST_F(Controls, EndStreamWithEveryQueueFull) {
  uint16_t stalledPort = 0;
  SOCKET stalled = SocketBuilder::Listen("127.0.0.1", 0, &stalledPort);
  ASSERT_NE(stalled, INVALID_SOCKET);
  receiver.SetStartAnswer(1, 70, {stalledPort, receiver.Audio()->Port(), 0});
  StartCasting(1280, 720);
  // Accepted by the kernel, never read: the pusher's writes soon block.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  Service().EndStream();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(Service().StreamIdle());
  closesocket(stalled);
}

// SetWindowInfo only records the window and the mode; CutoverWindowHwnd also
// moves the capturer and starts or ends the extended-screen program.
TEST_F(Controls, WindowInfoAndCutover) {
  StartCasting();
  ASSERT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 9, 3000));  // StartStream's own
  SimDesktop& sim = KelPlatform::Sim();
  SimWindowConfig config;
  config.rect = RECT{200, 200, 840, 560};
  const HWND window = sim.AddWindow(config);
  const int launches = static_cast<int>(sim.ShellLaunches().size());

  Service().SetWindowInfo(static_cast<int>(NumberFromHandle(window)), MIRROR_EXTEND_SCREEN);
  EXPECT_TRUE(Service().ExtendMode());
  EXPECT_EQ(castWindow.load(), window);
  EXPECT_EQ(Service().Capturer()->Target(), HWND{});
  EXPECT_EQ(static_cast<int>(sim.ShellLaunches().size()), launches);

  Service().CutoverWindowHwnd(static_cast<int>(NumberFromHandle(window)), MIRROR_EXTEND_SCREEN);
  EXPECT_EQ(Service().Capturer()->Target(), window);
  ASSERT_EQ(static_cast<int>(sim.ShellLaunches().size()), launches + 1);
  EXPECT_EQ(sim.ShellLaunches().back().file, KelConfigSys::kExtendScreenExe);
  EXPECT_EQ(KelConfigSys::GetProcessCount(KelConfigSys::kExtendScreenExe), 1);

  Service().CutoverWindowHwnd(0, MIRROR_ORDINARY);  // back to the desktop
  EXPECT_FALSE(Service().ExtendMode());
  EXPECT_EQ(Service().Capturer()->Target(), HWND{});
  EXPECT_EQ(KelConfigSys::GetProcessCount(KelConfigSys::kExtendScreenExe), 0);
  // Leaving extended-screen casting reports "no slide show".
  auto ppt = As<SDK_AVStream::PptStatusMessage>(receiver.WaitFor(MessageGroup::kAVStream, 9, 3000));
  ASSERT_TRUE(ppt);
  EXPECT_EQ(ppt->showing, 0);
  const auto frames = receiver.Video()->GetTotals().frames;
  EXPECT_TRUE(receiver.Video()->WaitForFrames(frames + 3, 10000));
  sim.DestroyWindow(window);
  castWindow.store(0);
}

// The privacy settings made before the cast reach the capturer the answer
// builds; made during the cast they reach the running one.
TEST_F(Controls, PrivacySettingsReachTheCapturer) {
  LogCapture log;
  Service().SetPrivacyFilterWindowsVertor({0x1234, 0x5678});
  Service().SetPrivacyHideAppOn(false);
  EXPECT_EQ(log.Count("SetPrivacyFilterWindowsVertor", 1), 1);
  EXPECT_EQ(log.Count("SetPrivacyHideAppOn:0", 1), 1);
  StartCasting();
  EXPECT_EQ(log.Count("SetPrivacyFilterWindowsVertor 2", 3), 1);  // the capturer's own line
  EXPECT_FALSE(Service().Capturer()->PrivacyOn());
  Service().SetPrivacyHideAppOn(true);
  EXPECT_TRUE(Service().Capturer()->PrivacyOn());
  Service().SetPrivacyHideAppOn(false);
  EXPECT_FALSE(Service().Capturer()->PrivacyOn());
  const auto frames = receiver.Video()->GetTotals().frames;
  EXPECT_TRUE(receiver.Video()->WaitForFrames(frames + 3, 10000));
}

// A host that starts the stream from inside OnStreamReady (on the session's
// thread, the service's lock held) casts as well; EndPushingStreamAndNotifyServer
// tells the receiver and releases.
TEST_F(Controls, StartStreamFromInsideOnStreamReady) {
  SendDisplaySize(640, 360);
  ASSERT_TRUE(client.WaitForEvent("OnDisplaySizeChanged", 1));
  client.SetHook([this](const std::string& event) {
    if (event == "OnStreamReady") Service().StartStream();
  });
  ASSERT_TRUE(Service().Start(false, 1));
  ASSERT_TRUE(client.WaitForEvent("OnStreamReady", 1));
  client.SetHook(nullptr);
  EXPECT_TRUE(Service().StreamWorking());
  EXPECT_TRUE(receiver.Video()->WaitForFrames(5, 10000));
  EXPECT_TRUE(Service().EndPushingStreamAndNotifyServer());
  EXPECT_TRUE(receiver.WaitFor(MessageGroup::kAVStream, 3, 3000));
  EXPECT_TRUE(Service().StreamIdle());
  EXPECT_EQ(Service().Capturer(), nullptr);
}

}  // namespace
