#include "tools/cli/DemoCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <mutex>

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/message/MessageRegistry.h"
#include "frame/message/MessageText.h"
#include "frame/message/SdkAvStream.h"
#include "host/KelHostClient.h"
#include "platform/KelPlatform.h"
#include "platform/ctcp/CtcpController.h"
#include "host/KelHostSession.h"
#include "tools/cli/DemoCast.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace {

constexpr uint8_t kStartRequest = 2;
constexpr uint8_t kStartAnswer = 102;

void Print(const char* direction, const ReceiverEmulator::Message& m) {
  std::printf("%-18s %s\n", direction, MessageText::Describe(*m).c_str());
  std::fflush(stdout);
}

// From the receivers' running totals: their record lists keep only the latest.
void PrintVideo(VideoStreamReceiver& video) {
  const auto t = video.GetTotals();
  std::printf("receiver video port: %llu H.264 units (%llu bytes), %llu pictures decoded",
              static_cast<unsigned long long>(t.units),
              static_cast<unsigned long long>(t.unitBytes),
              static_cast<unsigned long long>(t.frames));
  if (t.frames > 0) {
    std::printf(" at %dx%d, %llu key frames, stamps %u..%u ms", t.lastWidth, t.lastHeight,
                static_cast<unsigned long long>(t.keyFrames), t.firstStamp, t.lastStamp);
  }
  std::printf("\n");
}

void PrintAudio(AudioStreamReceiver& audio) {
  const auto t = audio.GetTotals();
  std::printf("receiver audio port: %llu AAC frames decoded",
              static_cast<unsigned long long>(t.frames));
  if (t.frames > 1) {
    double step = (double(t.lastTimeStamp) - t.firstTimeStamp) / double(t.frames - 1);
    std::printf(" (44100 Hz stereo), stamps %u..%u ms, %.1f ms apart", t.firstTimeStamp,
                t.lastTimeStamp, step);
  }
  std::printf("\n");
}

}  // namespace

int DemoCommand::Run(int seconds) {
  KelPlatform::UseSim();  // the demo casts the simulated desktop, by choice
  ReceiverEmulator receiver;
  receiver.SetStartAnswer(1, 70, {0, 0, 0});
  if (!receiver.OpenMediaPorts() || !receiver.Listen()) {
    std::fprintf(stderr, "demo: the receiver emulator cannot listen\n");
    return 1;
  }
  std::printf("receiver emulator listening on 127.0.0.1:%u (video port %u, audio port %u)\n",
              receiver.Port(), receiver.Video()->Port(), receiver.Audio()->Port());

  KelHostSession session;
  std::mutex mutex;
  std::condition_variable answered;
  ReceiverEmulator::Message answer;
  session.RegisterGroupHandler(MessageGroup::kAVStream, [&](const ReceiverEmulator::Message& m) {
    Print("receiver -> host:", m);
    if (m->command != kStartAnswer) return;
    std::lock_guard<std::mutex> lock(mutex);
    answer = m;
    answered.notify_all();
  });
  if (!session.Connect("127.0.0.1", receiver.Port())) {
    std::fprintf(stderr, "demo: the host cannot reach the receiver\n");
    return 1;
  }
  std::printf("host connected to the receiver's control port\n");

  auto request = std::make_shared<SDK_AVStream::DisplayModeMessage>();
  request->version = 70;
  request->group = MessageGroup::kAVStream;
  request->command = kStartRequest;
  request->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  request->occupy = 0;
  request->authorizeMode = 1;
  Print("host -> receiver:", request);
  if (!session.SendMessage(request)) {
    std::fprintf(stderr, "demo: sending the start request failed\n");
    return 1;
  }

  std::unique_lock<std::mutex> lock(mutex);
  bool ok = answered.wait_for(lock, std::chrono::seconds(5), [&] { return answer != nullptr; });
  lock.unlock();
  if (!ok) {
    std::fprintf(stderr, "demo: no answer to the start request within 5 s\n");
    return 1;
  }
  auto ports = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(answer);
  bool accepted = ports && ports->sequence == request->sequence && ports->result == 1;
  std::printf("start request %s\n", accepted ? "accepted" : "refused");
  if (!accepted) return 1;

  // A receiver of version 63 or more reads the long video header; the
  // controller's support flag is what makes the pusher write it.
  CtcpController::GetInstance().SetIsSupportCtcp(ports->version >= 63);

  KelHostClient client;
  client.SetObserver([](int slot, const std::string& text) {
    std::printf("host callback %2d:  %s\n", slot, text.c_str());
    std::fflush(stdout);
  });
  sockaddr address{};
  session.GetReceiverAddress(&address);
  DemoCast cast(&client, address, static_cast<uint16_t>(ports->videoPort & 0xffff),
                static_cast<uint16_t>(ports->audioPort & 0xffff), DemoCast::Options{});
  if (!cast.Start()) {
    std::fprintf(stderr, "demo: the cast stages did not start\n");
    return 1;
  }
  std::printf("casting the simulated desktop and a 440 Hz tone for %d s ...\n", seconds);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  cast.Stop();
  // Let the receiver take in what was on the wire when the pushers stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  PrintVideo(*receiver.Video());
  PrintAudio(*receiver.Audio());
  const bool decoded =
      receiver.Video()->GetTotals().frames > 0 && receiver.Audio()->GetTotals().frames > 0;

  session.Disconnect();
  receiver.Shutdown();
  std::printf("%s\n", decoded ? "cast decoded by the receiver" : "demo: nothing was decoded");
  return decoded ? 0 : 1;
}
