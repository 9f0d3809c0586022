#include "tools/cli/DemoCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/message/MessageRegistry.h"
#include "frame/message/MessageText.h"
#include "frame/message/SdkAvStream.h"
#include "host/KelHostSession.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace {

constexpr uint8_t kStartRequest = 2;
constexpr uint8_t kStartAnswer = 102;

void Print(const char* direction, const ReceiverEmulator::Message& m) {
  std::printf("%-18s %s\n", direction, MessageText::Describe(*m).c_str());
  std::fflush(stdout);
}

}  // namespace

int DemoCommand::Run() {
  ReceiverEmulator receiver;
  receiver.SetStartAnswer(1, 70, {0, 0, 0});
  if (!receiver.Listen()) {
    std::fprintf(stderr, "demo: the receiver emulator cannot listen\n");
    return 1;
  }
  std::printf("receiver emulator listening on 127.0.0.1:%u\n", receiver.Port());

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
  session.Disconnect();
  receiver.Shutdown();
  if (!ok) {
    std::fprintf(stderr, "demo: no answer to the start request within 5 s\n");
    return 1;
  }
  auto ports = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(answer);
  bool accepted = ports && ports->sequence == request->sequence && ports->result == 1;
  std::printf("start request %s\n", accepted ? "accepted" : "refused");
  return accepted ? 0 : 1;
}
