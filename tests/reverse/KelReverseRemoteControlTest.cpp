// The reverse remote control against the receiver emulator over real sockets:
// the control exchange on the host's session, the datagrams on the emulator's
// remote-control port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frame/SysClock.h"
#include "frame/config/KelConfigStore.h"
#include "host/KelHostSession.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkControl.h"
#include "platform/KelPlatform.h"
#include "platform/net/SocketBuilder.h"
#include "platform/sim/SimDesktop.h"
#include "reverse/KelReverseRemoteControl.h"
#include "support/LogCapture.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

using SDK_Control::CoordinateMessage;
using SDK_Control::KeyboardMessage;
using SDK_Message::MessageHeader;
using testing::NiceMock;
using Datagram = RemoteControlReceiver::Datagram;

constexpr int kWaitMs = 5000;
constexpr uint8_t kKeepAlive = 81;

// Counts calls of one callback and lets the test wait for them.
class Calls {
 public:
  std::function<void()> Counter() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Polls `done` until it holds or kWaitMs passed (for effects with nothing to wait on).
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Thread::Sleep(5);
  }
  return true;
}

bool IsKeepAlive(const Datagram& d) {
  if (!d.message) return false;
  const MessageHeader& m = *d.message;
  return typeid(m) == typeid(MessageHeader) && m.command == kKeepAlive;
}

std::vector<Datagram> KeepAlives(const std::vector<Datagram>& all) {
  std::vector<Datagram> found;
  for (const auto& d : all) {
    if (IsKeepAlive(d)) found.push_back(d);
  }
  return found;
}

// True when nothing holds the UDP port any more (a socket still open on it
// makes this bind fail).
bool PortIsFree(uint16_t port) {
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  closesocket(s);
  return bound;
}

std::shared_ptr<SDK_Control::SocketPortMessage> PortAnswer(int32_t result, int32_t port,
                                                           int32_t info) {
  auto answer = std::make_shared<SDK_Control::SocketPortMessage>();
  answer->group = MessageGroup::kControl;
  answer->command = 101;
  answer->result = result;
  answer->port = port;
  answer->info = info;
  return answer;
}

class RemoteControlTest : public testing::Test {
 protected:
  void SetUp() override {
    KelConfigStore::Instance().Reset();
    KelPlatform::Sim().Reset();
    ASSERT_TRUE(emulator.OpenRemoteControlPort());
    remote = emulator.RemoteControl();
    remote->SetPortAnswer(1, 7);
    ASSERT_TRUE(emulator.Listen());
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(kWaitMs));
    beforeControl = SysClock::GetTimestamp();
    control = std::make_unique<KelReverseRemoteControl>(&client, &session);
    control->SetYuvRect(1920, 1080, 0, 0);
    session.RegisterGroupHandler(MessageGroup::kControl,
                                 [this](const std::shared_ptr<MessageHeader>& m) {
                                   if (control) control->TryParse(m);
                                 });
  }

  void TearDown() override {
    session.Disconnect();  // no TryParse after this
    control.reset();
    KelConfigStore::Instance().Reset();
    KelPlatform::Sim().Reset();
  }

  // Sends the control request and waits for the host to hear of the port.
  void Accept() {
    Calls accepted;
    EXPECT_CALL(client, OnRemoteControlPort(1, 7))
        .WillOnce(testing::InvokeWithoutArgs(accepted.Counter()));
    control->StartReverRemoteControl();
    ASSERT_TRUE(accepted.WaitFor(1));
    testing::Mock::VerifyAndClearExpectations(&client);
  }

  // Sends a mouse event and waits for its datagram; the datagram's sender.
  sockaddr_in MouseReaches(RemoteControlReceiver& receiver) {
    const size_t before = receiver.Count();
    EXPECT_TRUE(control->ReverseRemoteControl(10, 10, 1));
    EXPECT_TRUE(receiver.WaitForCount(before + 1, kWaitMs));
    auto all = receiver.Datagrams();
    return all.empty() ? sockaddr_in{} : all.back().sender;
  }

  ReceiverEmulator emulator;
  RemoteControlReceiver* remote = nullptr;
  KelHostSession session;
  NiceMock<MockPlayClient> client;
  int64_t beforeControl = 0;
  std::unique_ptr<KelReverseRemoteControl> control;
};

TEST_F(RemoteControlTest, ControlRequestAndAnswerPrepareTheSocket) {
  LogCapture log;
  Accept();
  auto request = std::dynamic_pointer_cast<SDK_Control::ControlRequestMessage>(
      emulator.WaitFor(MessageGroup::kControl, 1, kWaitMs));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->version, 70);
  EXPECT_EQ(request->controlType, 2);
  EXPECT_NE(request->sequence, 0u);
  const std::string port = std::to_string(remote->Port());
  EXPECT_EQ(
      log.Count("KelReverseRemoteControl::StartReverRemoteControl: Start reverse remote control",
                1),
      1);
  EXPECT_EQ(log.Count("Receice remote control resultype:1"), 1);
  EXPECT_EQ(log.Count("Receice remote control tcp port:" + port), 1);
  EXPECT_EQ(log.Count("Conect rever remote control successfully, ip:127.0.0.1,port:" + port), 1);
  EXPECT_EQ(remote->Count(), 0u);  // preparing the socket sends nothing

  // The quit notice is only logged; the socket stays usable.
  auto quit = std::make_shared<MessageHeader>();
  quit->group = MessageGroup::kControl;
  quit->command = 102;
  control->TryParse(quit);
  EXPECT_EQ(log.Count("Receice remote quit"), 1);
  MouseReaches(*remote);
  for (const auto& e : log.Entries()) {
    if (e.text.rfind("KelReverseRemoteControl::", 0) == 0) {
      EXPECT_EQ(e.file, "KelReverseRemoteControl");
    }
  }
}

// One row per event: the picture rectangle, the call, and what the receiver
// must find in the datagram.
struct MappingCase {
  const char* name;
  std::array<int, 4> rect;  // width, height, left, top
  std::function<bool(KelReverseRemoteControl&)> send;
  bool mouse;  // CoordinateMessage (else KeyboardMessage)
  int command;
  std::array<double, 4> mapped;  // mouse: x, y, x2, y2
  std::array<int, 3> key;        // key: key, value2, value3
};

double Mapped(double position, int origin, int size) {
  return (position - origin) / size * 65535.0;
}

TEST_F(RemoteControlTest, EveryEventIsOneMappedDatagramWithRisingMouseSequences) {
  KelConfigStore::Instance().Set("LocalPort", "5000");
  KelPlatform::Sim().SetPrimaryResolution(1366, 768);
  Accept();

  // Action 29 divides by the screen size in single precision first.
  const double wheelX = static_cast<double>(1000.0f / 1366.0f);
  const double wheelY = static_cast<double>(333.0f / 768.0f);
  ASSERT_NE(wheelX, 1000.0 / 1366.0);  // else the row could not tell the two apart

  using C = KelReverseRemoteControl;
  const std::array<int, 4> full = {1920, 1080, 0, 0};
  const std::array<int, 4> offset = {800, 600, 100, 50};
  const std::array<int, 3> noKey = {0, 0, 0};
  const std::vector<MappingCase> cases = {
      {"move to the centre",
       full,
       [](C& c) { return c.ReverseRemoteControl(960, 540, 1); },
       true,
       1,
       {32767.5, 32767.5, 0, 0},
       noKey},
      {"button in an offset rectangle",
       offset,
       [](C& c) { return c.ReverseRemoteControl(300.25f, 200, 2); },
       true,
       2,
       {Mapped(300.25, 100, 800), Mapped(200, 50, 600), 0, 0},
       noKey},
      {"left of the rectangle, the key's code",
       offset,
       [](C& c) { return c.ReverseRemoteControl(0, 0, 30); },
       true,
       30,
       {Mapped(0, 100, 800), Mapped(0, 50, 600), 0, 0},
       noKey},
      {"the keep-alive's code",
       full,
       [](C& c) { return c.ReverseRemoteControl(1920, 1080, 81); },
       true,
       81,
       {65535.0, 65535.0, 0, 0},
       noKey},
      {"an action above 255 keeps its low byte",
       full,
       [](C& c) { return c.ReverseRemoteControl(0, 0, 256 + 5); },
       true,
       5,
       {0, 0, 0, 0},
       noKey},
      {"key",
       full,
       [](C& c) { return c.ReverseRemoteControlKeyboard(65, 1, 2); },
       false,
       30,
       {0, 0, 0, 0},
       {65, 1, 2}},
      {"action 29 through the mouse call",
       full,
       [](C& c) { return c.ReverseRemoteControl(1000, 333, 29); },
       true,
       29,
       {Mapped(wheelX, 0, 1920), Mapped(wheelY, 0, 1080), 0, 0},
       noKey},
      {"wheel: the second point first",
       full,
       [](C& c) { return c.ReverseRemoteControlWheelPoint(10, 20, 30, 40, 99); },
       true,
       29,
       {Mapped(30, 0, 1920), Mapped(40, 0, 1080), Mapped(10, 0, 1920), Mapped(20, 0, 1080)},
       noKey},
      {"wheel in an offset rectangle",
       offset,
       [](C& c) { return c.ReverseRemoteControlWheelPoint(500, 650, 100, 50, 0); },
       true,
       29,
       {0, 0, 32767.5, 65535.0},
       noKey},
      {"second key",
       offset,
       [](C& c) { return c.ReverseRemoteControlKeyboard(-1, 0, 7); },
       false,
       30,
       {0, 0, 0, 0},
       {-1, 0, 7}},
      {"move after the keys",
       full,
       [](C& c) { return c.ReverseRemoteControl(480, 270, 1); },
       true,
       1,
       {16383.75, 16383.75, 0, 0},
       noKey},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const MappingCase& c = cases[i];
    control->SetYuvRect(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    EXPECT_TRUE(c.send(*control)) << c.name;
    ASSERT_TRUE(remote->WaitForCount(i + 1, kWaitMs)) << c.name;
  }
  const int64_t sentBy = SysClock::GetTimestamp();

  const auto datagrams = remote->Datagrams();
  ASSERT_EQ(datagrams.size(), cases.size());
  uint32_t lastMouseSequence = 0;
  uint32_t lastTimestamp = 0;
  std::set<uint32_t> keySequences;
  for (size_t i = 0; i < cases.size(); ++i) {
    const MappingCase& c = cases[i];
    const Datagram& d = datagrams[i];
    ASSERT_TRUE(d.message) << c.name;
    EXPECT_EQ(d.message->group, MessageGroup::kControl) << c.name;
    EXPECT_EQ(d.message->command, c.command) << c.name;
    EXPECT_EQ(d.sender.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << c.name;
    EXPECT_EQ(d.sender.sin_port, datagrams[0].sender.sin_port) << c.name << ": one socket";
    uint32_t timestamp = 0;
    if (c.mouse) {
      auto m = std::dynamic_pointer_cast<CoordinateMessage>(d.message);
      ASSERT_TRUE(m) << c.name << " is " << d.message->ClassName();
      EXPECT_EQ(m->sequence, lastMouseSequence + 1) << c.name;
      lastMouseSequence = m->sequence;
      EXPECT_EQ(m->valid, 1) << c.name;
      EXPECT_EQ(m->x, c.mapped[0]) << c.name;
      EXPECT_EQ(m->y, c.mapped[1]) << c.name;
      EXPECT_EQ(m->x2, c.mapped[2]) << c.name;
      EXPECT_EQ(m->y2, c.mapped[3]) << c.name;
      EXPECT_EQ(m->localPort, 5000) << c.name;
      timestamp = m->timestamp;
    } else {
      auto k = std::dynamic_pointer_cast<KeyboardMessage>(d.message);
      ASSERT_TRUE(k) << c.name << " is " << d.message->ClassName();
      EXPECT_EQ(k->version, 70) << c.name;
      EXPECT_EQ(k->key, c.key[0]) << c.name;
      EXPECT_EQ(k->value2, c.key[1]) << c.name;
      EXPECT_EQ(k->value3, c.key[2]) << c.name;
      EXPECT_EQ(k->localPort, 5000) << c.name;
      EXPECT_TRUE(keySequences.insert(k->sequence).second) << c.name;
      timestamp = k->timestamp;
    }
    // Milliseconds since the control was constructed, never going back.
    EXPECT_GE(timestamp, lastTimestamp) << c.name;
    lastTimestamp = timestamp;
  }
  EXPECT_EQ(lastMouseSequence, 9u);  // the keys did not advance it
  EXPECT_LE(lastTimestamp, static_cast<uint32_t>(sentBy - beforeControl));
  EXPECT_EQ(remote->Rejected(), 0);
}

TEST_F(RemoteControlTest, SendingBeforeThePortIsKnownFails) {
  LogCapture log;
  EXPECT_FALSE(control->ReverseRemoteControl(1, 1, 1));
  EXPECT_FALSE(control->ReverseRemoteControlWheelPoint(1, 2, 3, 4, 0));
  EXPECT_FALSE(control->ReverseRemoteControlKeyboard(65, 0, 0));
  // A worker started now ends at once: there is no port to prepare a socket for.
  ASSERT_TRUE(control->Start());
  EXPECT_TRUE(WaitUntil([&] { return !control->Running(); }));
  EXPECT_EQ(log.Count("ReverseRemoteControl thread start"), 1);
  EXPECT_EQ(log.Count("ReverseRemoteControl thread end"), 1);

  // Without a picture rectangle a mouse event cannot be mapped: refused, with
  // one warning, and it uses up no sequence number (unlike a send that fails).
  Accept();
  control->SetYuvRect(0, 0, 0, 0);
  EXPECT_FALSE(control->ReverseRemoteControl(1, 1, 1));
  EXPECT_FALSE(control->ReverseRemoteControlWheelPoint(1, 2, 3, 4, 0));
  EXPECT_EQ(log.Count("no picture rectangle", 2), 1);
  control->SetYuvRect(1920, 1080, 0, 0);
  MouseReaches(*remote);
  auto all = remote->Datagrams();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].message->sequence, 3u);  // the two events sent before the port used 1 and 2
}

TEST_F(RemoteControlTest, KeepAlivesUntilStopUDPHeartBeatWhileMouseEventsGoOn) {
  LogCapture log;
  Accept();
  control->SetKeepAliveIntervalForTesting(40);
  ASSERT_TRUE(control->Start());
  ASSERT_TRUE(remote->WaitForCount(3, kWaitMs));
  auto keepAlives = KeepAlives(remote->Datagrams());
  ASSERT_GE(keepAlives.size(), 3u);
  std::set<uint32_t> sequences;
  for (const auto& k : keepAlives) {
    EXPECT_EQ(k.message->group, MessageGroup::kControl);
    EXPECT_EQ(k.size, 25u);  // a bare header
    sequences.insert(k.message->sequence);
  }
  EXPECT_EQ(sequences.size(), keepAlives.size());

  control->StopUDPHeartBeat();
  EXPECT_EQ(log.Count("Set port is zero, stop heartbeat"), 1);
  Thread::Sleep(200);  // a keep-alive already past its check arrives in this time
  EXPECT_GE(log.Count("UDP_KEEP_ALIVE", 1), 3);
  const size_t first = remote->Count();
  MouseReaches(*remote);
  Thread::Sleep(400);  // ten intervals
  MouseReaches(*remote);
  const auto all = remote->Datagrams();
  ASSERT_EQ(all.size(), first + 2);  // the two mouse events and nothing between them
  EXPECT_FALSE(IsKeepAlive(all[first]));
  EXPECT_FALSE(IsKeepAlive(all[first + 1]));
  EXPECT_EQ(all[first].message->sequence, 1u);  // the keep-alives did not advance it
  EXPECT_EQ(all[first + 1].message->sequence, 2u);
  EXPECT_TRUE(control->Running());  // the worker goes on, it only stopped sending
}

TEST_F(RemoteControlTest, SecondAcceptingAnswerMovesToANewSocket) {
  Accept();
  const uint16_t oldSource = ntohs(MouseReaches(*remote).sin_port);
  ASSERT_FALSE(PortIsFree(oldSource));

  RemoteControlReceiver second;
  ASSERT_TRUE(second.Listen());
  Calls accepted;
  EXPECT_CALL(client, OnRemoteControlPort(1, 9))
      .WillOnce(testing::InvokeWithoutArgs(accepted.Counter()));
  ASSERT_TRUE(emulator.Send(PortAnswer(1, second.Port(), 9)));
  ASSERT_TRUE(accepted.WaitFor(1));

  const size_t atOld = remote->Count();
  const uint16_t newSource = ntohs(MouseReaches(second).sin_port);
  EXPECT_NE(newSource, oldSource);
  EXPECT_TRUE(PortIsFree(oldSource)) << "the old socket is still open";
  EXPECT_TRUE(control->ReverseRemoteControlKeyboard(13, 0, 0));
  ASSERT_TRUE(second.WaitForCount(2, kWaitMs));
  EXPECT_EQ(remote->Count(), atOld);  // nothing more at the old port
  EXPECT_EQ(ntohs(second.Datagrams()[1].sender.sin_port), newSource);
}

TEST_F(RemoteControlTest, RefusalReachesTheHostAndClosesTheSocket) {
  LogCapture log;
  // Refused from the start: the host hears 0 and nothing can be sent.
  remote->SetPortAnswer(-2, 4);
  Calls refused;
  EXPECT_CALL(client, OnRemoteControlPort(0, 4))
      .WillOnce(testing::InvokeWithoutArgs(refused.Counter()));
  control->StartReverRemoteControl();
  ASSERT_TRUE(refused.WaitFor(1));
  testing::Mock::VerifyAndClearExpectations(&client);
  EXPECT_FALSE(control->ReverseRemoteControl(5, 5, 1));
  EXPECT_FALSE(control->ReverseRemoteControlKeyboard(65, 0, 0));
  EXPECT_EQ(log.Count("Receice remote control and close"), 0);  // there was no socket

  // Refused while connected, with the worker running: the socket closes and
  // stays closed, and the worker ends instead of preparing it again.
  remote->SetPortAnswer(1, 7);
  Accept();
  control->SetKeepAliveIntervalForTesting(40);
  ASSERT_TRUE(control->Start());
  ASSERT_TRUE(remote->WaitForCount(1, kWaitMs));
  const uint16_t source = ntohs(MouseReaches(*remote).sin_port);
  Calls closed;
  EXPECT_CALL(client, OnRemoteControlPort(0, 5))
      .WillOnce(testing::InvokeWithoutArgs(closed.Counter()));
  ASSERT_TRUE(emulator.Send(PortAnswer(-1, remote->Port(), 5)));
  ASSERT_TRUE(closed.WaitFor(1));
  // The host hears of the refusal first, then the socket closes.
  EXPECT_TRUE(WaitUntil([&] { return PortIsFree(source); }));
  EXPECT_EQ(log.Count("Receice remote control and close"), 1);
  EXPECT_FALSE(control->ReverseRemoteControl(5, 5, 1));
  EXPECT_FALSE(control->ReverseRemoteControlKeyboard(65, 0, 0));
  EXPECT_TRUE(WaitUntil([&] { return !control->Running(); }));
  Thread::Sleep(50);  // a keep-alive sent just before the close is recorded by now
  const size_t after = remote->Count();
  Thread::Sleep(200);
  EXPECT_EQ(remote->Count(), after);  // no keep-alive from a reopened socket

  // A later acceptance works again, and the host may start the worker anew.
  Calls again;
  EXPECT_CALL(client, OnRemoteControlPort(1, 8))
      .WillOnce(testing::InvokeWithoutArgs(again.Counter()));
  ASSERT_TRUE(emulator.Send(PortAnswer(1, remote->Port(), 8)));
  ASSERT_TRUE(again.WaitFor(1));
  MouseReaches(*remote);
  EXPECT_TRUE(control->Start());
}

TEST_F(RemoteControlTest, DestructionReturnsAtOnceWhileTheWorkerSleeps) {
  LogCapture log;
  Accept();
  ASSERT_TRUE(control->Start());  // the real 30 s interval
  ASSERT_TRUE(remote->WaitForCount(1, kWaitMs));
  ASSERT_TRUE(IsKeepAlive(remote->Datagrams()[0]));
  Thread::Sleep(100);  // inside the 30 s sleep
  EXPECT_EQ(remote->Count(), 1u);
  const auto before = std::chrono::steady_clock::now();
  control.reset();
  // Far below the interval: a destruction that waited it out fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(log.Count("ReverseRemoteControl thread end"), 1);
}

TEST_F(RemoteControlTest, LocalPortIsReadForEveryMessage) {
  LogCapture log;
  Accept();
  struct Case {
    const char* value;  // null: not configured
    int32_t sent;
  };
  const Case cases[] = {
      {nullptr, 0}, {"5000", 5000}, {"+42", 42},        {"-1", -1},       {"abc", 0},
      {"12abc", 0}, {"", 0},        {"99999999999", 0}, {"65535", 65535}, {"+-5", 0},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    if (c.value) KelConfigStore::Instance().Set("LocalPort", c.value);
    ASSERT_TRUE(control->ReverseRemoteControlKeyboard(1, 0, 0)) << (c.value ? c.value : "unset");
    ASSERT_TRUE(remote->WaitForCount(++n, kWaitMs));
    auto k = std::dynamic_pointer_cast<KeyboardMessage>(remote->Datagrams().back().message);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->localPort, c.sent) << (c.value ? c.value : "unset");
  }
  EXPECT_EQ(log.Count("is not a decimal number", 2), 1);  // once, not for every message
}

TEST(RemoteControlReceiver, ParsesDatagramsByChannelAndKeepsTheBadOnes) {
  RemoteControlReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  auto mouse = std::make_shared<CoordinateMessage>();
  mouse->group = MessageGroup::kControl;
  mouse->command = 1;  // the control request's code on the control connection
  mouse->x = 3.0;
  auto bytes = DifferentProtocol::Serialize(mouse, false);
  ASSERT_TRUE(bytes);
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](const void* data, size_t size) {
    return SocketSendTo(s, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  };
  ASSERT_EQ(send("junk", 4), 4);
  ASSERT_EQ(send(nullptr, 0), 0);
  ASSERT_EQ(send(bytes->Data(), bytes->Size()), static_cast<int>(bytes->Size()));
  ASSERT_TRUE(receiver.WaitForCount(3, kWaitMs));
  const uint16_t from = SocketBuilder::LocalPort(s);
  closesocket(s);
  const auto all = receiver.Datagrams();
  EXPECT_FALSE(all[0].message);
  EXPECT_FALSE(all[1].message);
  EXPECT_EQ(receiver.Rejected(), 2);
  auto parsed = std::dynamic_pointer_cast<CoordinateMessage>(all[2].message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->x, 3.0);
  EXPECT_EQ(ntohs(all[2].sender.sin_port), from);

  auto request = std::make_shared<SDK_Control::ControlRequestMessage>();
  request->sequence = 77;
  receiver.SetPortAnswer(-3, 2);
  auto answers = receiver.AnswerPortRequest(request);
  ASSERT_EQ(answers.size(), 1u);
  auto answer = std::dynamic_pointer_cast<SDK_Control::SocketPortMessage>(answers[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->group, MessageGroup::kControl);
  EXPECT_EQ(answer->command, 101);
  EXPECT_EQ(answer->sequence, 77u);
  EXPECT_EQ(answer->result, -3);
  EXPECT_EQ(answer->info, 2);
  EXPECT_EQ(answer->port, receiver.Port());
}

}  // namespace
