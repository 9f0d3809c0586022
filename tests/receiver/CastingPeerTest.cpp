// The receiver emulator's casting side, driven over real sockets by a host
// session: what it answers, what it sends, what it records, and its
// congestion-control and touch ports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "host/KelHostSession.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkControl.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "platform/net/WinSock.h"

using namespace kelcast;

namespace {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

// Messages are pushed by the session's handler and searched by the waiting test, possibly on
// different threads, so one mutex guards the list. Nothing is ever removed, which lets a test look
// again at what came earlier.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Message> messages;

  KelHostSession::Handler Handler() {
    // The handler keeps a bare pointer to this inbox, so the inbox must outlive the session it is
    // registered with.
    return [this](const Message& m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(m);
      cv.notify_all();
    };
  }
  // The first message of `command` (after `skip` of them), waiting up to 5 s.
  Message WaitFor(uint8_t command, size_t skip = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    Message found;
    // The predicate is tested before the first sleep, so a message that came before the call is
    // found too. On a timeout found is still null, and that is what the caller gets.
    cv.wait_for(lock, std::chrono::seconds(5), [&] {
      // The count restarts with each wake-up because the whole list is scanned again. Only a
      // matching command advances it: WaitFor(106, 1) passes the first 106 and returns the second.
      size_t seen = 0;
      for (const auto& m : messages)
        if (m->command == command && seen++ == skip) return (found = m), true;
      return false;
    });
    return found;
  }
};

// A UDP socket on 127.0.0.1 standing in for the PC's touch-back server.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = SocketCreate(AF_INET, SOCK_DGRAM, 0);
    // Zeroing the address leaves the port at 0, so the system picks a free one and parallel runs
    // do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpPeer() { closesocket(fd_); }
  void SendTo(uint16_t port, const Message& m) {
    auto bytes = DifferentProtocol::Serialize(m, false);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // Sent from the bound socket, so the source address the receiver sees is the one ReceiveTouch
    // reads from.
    SocketSendTo(fd_, bytes->Data(), bytes->Size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Touches share their codes with other group-3 messages, so they are read
  // as what they must be, as the touch-back server reads them.
  bool ReceiveTouch(int timeoutMs, SDK_Control::CoordinateMessage& touch) {
    // Polling first bounds the wait: the receive below would otherwise block for good when no
    // touch comes.
    pollfd p{fd_, POLLIN, 0};
    if (SocketPoll(&p, 1, timeoutMs) <= 0) return false;
    uint8_t buffer[4096];
    const ssize_t n = SocketReceive(fd_, buffer, sizeof buffer, 0);
    // The length is tested before the cast, since a failed receive gives -1, which would become a
    // huge size_t.
    return n > 0 && DifferentProtocol::ParseInto(buffer, static_cast<size_t>(n), touch);
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
};

// A bare header is the whole heartbeat. No test here looks at its sequence number.
Message Heartbeat() {
  auto m = std::make_shared<SDK_Message::MessageHeader>();
  m->group = CastingPeer::kHeartbeatGroup;
  m->command = CastingPeer::kHeartbeatCommand;
  m->sequence = 7;
  return m;
}

class CastingPeerTest : public testing::Test {
 protected:
  // The order matters: the casting side is attached before the emulator listens, and the inbox is
  // registered before the session connects, so no early message is missed. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(casting.Attach());
    ASSERT_TRUE(emulator.Listen());
    session.RegisterGroupHandler(MessageGroup::kAVStream, inbox.Handler());
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(5000));
  }

  // Returns the first 102 in the inbox, or null after 5 s, so it suits one start request per test.
  Message SendStartRequest() {
    auto request = std::make_shared<SDK_AVStream::DisplayModeMessage>();
    request->group = MessageGroup::kAVStream;
    request->command = 2;
    request->sequence = 4242;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(session.SendMessage(request));
    return inbox.WaitFor(102);
  }

  // Fills in the header of the caller's own message, so a test can read the sequence from it
  // afterwards. A fatal failure here leaves only this helper; the calling test runs on.
  void SendFromPc(const Message& m, uint8_t group, uint8_t command) {
    m->group = group;
    m->command = command;
    m->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
    ASSERT_TRUE(session.SendMessage(m));
    // Waiting for the emulator to have the message lets the caller go on to what the casting side
    // made of it.
    ASSERT_NE(emulator.WaitFor(group, command, 5000), nullptr);
  }

  // Members are destroyed in reverse order: session, inbox, casting, emulator. The casting peer
  // refers to the emulator and the session's handler to the inbox, so reordering these lines would
  // leave one of them dangling.
  ReceiverEmulator emulator;
  CastingPeer casting{emulator};
  Inbox inbox;
  KelHostSession session;  // last: disconnects before the receiver goes
};

TEST_F(CastingPeerTest, StartAnswerNamesThePortsItListensOn) {
  // The cast gives null both when no answer came and when it has another type, so the next
  // assertion covers both cases.
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(SendStartRequest());
  ASSERT_NE(answer, nullptr);
  // The answer carries the request's own sequence number back, which ties it to that request.
  EXPECT_EQ(answer->sequence, 4242u);
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->version, 70);
  EXPECT_NE(answer->videoPort, 0);
  EXPECT_EQ(answer->videoPort, casting.VideoPort());
  EXPECT_EQ(answer->audioPort, casting.AudioPort());
  EXPECT_EQ(answer->ctcpPort, casting.CtcpPort());
  // Each port really accepts a connection.
  for (int port : {answer->videoPort, answer->audioPort, answer->ctcpPort}) {
    SOCKET s = SocketBuilder::ConnectWithin(
        SocketBuilder::MakeAddress("127.0.0.1", static_cast<uint16_t>(port)), 2000);
    EXPECT_NE(s, INVALID_SOCKET) << "port " << port;
    if (s != INVALID_SOCKET) closesocket(s);
  }
  // The loop has already closed its socket to this port, so a connection that came and went must
  // still satisfy the wait.
  EXPECT_TRUE(casting.WaitForCtcpConnection(5000));
}

TEST_F(CastingPeerTest, StartAnswerResultVersionAndDisplayAreConfigurable) {
  // Both settings go in before the request, because the receiver answers as soon as the request
  // arrives. The negative result also shows that the sign survives the wire, and the odd width and
  // height that neither is rounded to an even number.
  casting.SetStartAnswer(-102, 62);
  casting.SetDisplay(1081, 721, 30);
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(SendStartRequest());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->result, -102);
  EXPECT_EQ(answer->version, 62);
  // The display size follows the answer at once.
  auto size = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(inbox.WaitFor(105));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 1081);
  EXPECT_EQ(size->height, 721);
  EXPECT_EQ(size->keepSending, 1);
  EXPECT_EQ(size->desireFps, 30);
  // The handler may still be adding messages, so the list is read under its lock. The front entry
  // being 102 proves that the answer went out before the display size.
  std::lock_guard<std::mutex> lock(inbox.mutex);
  EXPECT_EQ(inbox.messages.front()->command, 102);
}

TEST_F(CastingPeerTest, ReceiverCommandsReachTheHost) {
  struct Case {
    const char* name;
    std::function<bool()> send;
    uint8_t command;
    // Left null for commands where only the header is checked.
    std::function<void(const Message&)> check;
  };
  // The send lambdas run in the loop below, not here, so each command goes out just before its own
  // wait.
  const std::vector<Case> cases = {
      {"display size", [&] { return casting.SendDisplaySize(1280, 720, false, 60, 68); }, 105,
       [](const Message& m) {
         auto s = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(m);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->width, 1280);
         EXPECT_EQ(s->height, 720);
         EXPECT_EQ(s->keepSending, 0);
         EXPECT_EQ(s->desireFps, 60);
         EXPECT_EQ(s->version, 68);
       }},
      {"key frame", [&] { return casting.RequestKeyFrame(); }, 113, nullptr},
      {"preview", [&] { return casting.SendPreview(5000, 640, 360); }, 111,
       [](const Message& m) {
         auto p = std::dynamic_pointer_cast<SDK_AVStream::PreviewDisplayModeMessage>(m);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->previewPort, 5000);
         EXPECT_EQ(p->previewWidth, 640);
         EXPECT_EQ(p->previewHeight, 360);
       }},
      {"presentation key", [&] { return casting.SendPresentationKey(2); }, 110,
       [](const Message& m) {
         auto k = std::dynamic_pointer_cast<SDK_AVStream::PptOperateMessage>(m);
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->key, 2);
       }},
      {"keyboard", [&] { return casting.SendKeyboard(); }, 108, nullptr},
      {"close", [&] { return casting.SendClose(9); }, 103,
       [](const Message& m) {
         auto c = std::dynamic_pointer_cast<SDK_Message::CloseResponseMessage>(m);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->reason, 9);
       }},
      {"release", [&] { return casting.SendRelease(); }, 112, nullptr},
      {"cast the desktop", [&] { return casting.SendCastDesktop(); }, 101, nullptr},
      {"touch answer", [&] { return casting.SendTouchAnswer(77, 0, 0); }, 106,
       [](const Message& m) {
         auto t = std::dynamic_pointer_cast<SDK_AVStream::TouchbackPortMessage>(m);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->sequence, 77u);
         EXPECT_EQ(t->result, 0);
       }},
  };
  // All cases share one connection and one inbox. That works because each command number occurs
  // once in the table, so a wait cannot pick up an earlier case's message. Three cases come after
  // the close message, so sending it must not end the connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.send());
    Message m = inbox.WaitFor(c.command);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->group, MessageGroup::kAVStream);
    EXPECT_NE(m->sequence, 0u);
    // An empty std::function tests as false; calling it would throw.
    if (c.check) c.check(m);
  }
}

TEST_F(CastingPeerTest, RecordsWhatThePcTellsIt) {
  auto direction = std::make_shared<SDK_AVStream::DisplayDirectionMessage>();
  direction->direction = 1;
  SendFromPc(direction, MessageGroup::kAVStream, 4);
  // Two different values in a row show that the record is a list in order of arrival, not just the
  // latest state.
  for (uint8_t fill : {1, 0}) {
    auto m = std::make_shared<SDK_AVStream::RatioRequestMessage>();
    m->fill = fill;
    SendFromPc(m, MessageGroup::kAVStream, 7);
  }
  auto full = std::make_shared<SDK_Session::FullScreenMessage>();
  full->fullScreen = 1;
  SendFromPc(full, MessageGroup::kSession, 5);
  auto ppt = std::make_shared<SDK_AVStream::PptStatusMessage>();
  ppt->showing = 1;
  SendFromPc(ppt, MessageGroup::kAVStream, 9);
  auto status = std::make_shared<SDK_Session::FlexibleMessage>();
  status->text = "{\"messageId\":4}";
  SendFromPc(status, MessageGroup::kSession, 66);
  SendFromPc(std::make_shared<SDK_Message::MessageHeader>(), MessageGroup::kAVStream, 3);

  // Whole vectors are compared, so an extra or repeated entry fails as well as a missing one.
  EXPECT_EQ(casting.Directions(), std::vector<int32_t>{1});
  EXPECT_EQ(casting.Fills(), (std::vector<int>{1, 0}));
  EXPECT_EQ(casting.FullScreens(), std::vector<int>{1});
  EXPECT_EQ(casting.SlideShows(), std::vector<int>{1});
  EXPECT_EQ(casting.MirrorStatuses(), std::vector<std::string>{"{\"messageId\":4}"});
  EXPECT_EQ(casting.EndOfPushingCount(), 1);
}

TEST_F(CastingPeerTest, TouchRequestIsAnsweredWithTheTouchPortOrTheConfiguredOne) {
  auto request = std::make_shared<SDK_AVStream::TouchRequestMessage>();
  request->open = 1;
  SendFromPc(request, MessageGroup::kAVStream, 6);
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::TouchbackPortMessage>(inbox.WaitFor(106));
  ASSERT_NE(answer, nullptr);
  // SendFromPc wrote this sequence into the shared request object.
  EXPECT_EQ(answer->sequence, request->sequence);
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->touchPort, casting.TouchPort());

  casting.SetTouchAnswer(0, 0);  // refused, zero port
  auto again = std::make_shared<SDK_AVStream::TouchRequestMessage>();
  SendFromPc(again, MessageGroup::kAVStream, 6);
  // The first 106 is still in the inbox, so one is skipped to reach the second answer.
  answer = std::dynamic_pointer_cast<SDK_AVStream::TouchbackPortMessage>(inbox.WaitFor(106, 1));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->sequence, again->sequence);
  EXPECT_EQ(answer->result, 0);
  EXPECT_EQ(answer->touchPort, 0);
}

TEST_F(CastingPeerTest, TouchPortRecordsHeartbeatsAndTouchesGoBackToTheirSender) {
  UdpPeer pc;
  auto touch = std::make_shared<SDK_Control::CoordinateMessage>();
  touch->group = MessageGroup::kControl;
  touch->command = 1;
  // 0.25 is exact in binary floating point, so it comes back unchanged at either float or double
  // width.
  touch->x = 0.25;
  EXPECT_FALSE(casting.SendTouch(touch));  // nobody beat yet

  pc.SendTo(casting.TouchPort(), Heartbeat());
  // Waiting here puts the first heartbeat ahead of the junk, which fixes the junk at index 1 of
  // the datagrams.
  ASSERT_TRUE(casting.WaitForHeartbeats(1, 5000));
  // Bytes that do not parse are recorded, not counted as a heartbeat.
  {
    const uint8_t junk[3] = {1, 2, 3};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(casting.TouchPort());
    const SOCKET fd = SocketCreate(AF_INET, SOCK_DGRAM, 0);
    SocketSendTo(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    closesocket(fd);
  }
  pc.SendTo(casting.TouchPort(), Heartbeat());
  // The junk was sent before this second heartbeat, so once two are counted all three datagrams
  // are expected on record.
  ASSERT_TRUE(casting.WaitForHeartbeats(2, 5000));
  const auto datagrams = casting.Datagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams[1].message, nullptr);
  EXPECT_EQ(casting.HeartbeatCount(), 2u);

  ASSERT_TRUE(casting.SendTouch(touch));
  SDK_Control::CoordinateMessage back;
  ASSERT_TRUE(pc.ReceiveTouch(5000, back));
  EXPECT_EQ(back.command, 1);
  EXPECT_DOUBLE_EQ(back.x, 0.25);
}

TEST_F(CastingPeerTest, CongestionControlPortCountsWhatArrives) {
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", casting.CtcpPort()), 2000);
  ASSERT_NE(s, INVALID_SOCKET);
  // A connect can succeed as soon as the system completes the handshake, before the peer has
  // accepted, so its own count is awaited.
  ASSERT_TRUE(casting.WaitForCtcpConnection(5000));
  const char data[100] = {};
  ASSERT_EQ(::send(s, data, sizeof data, 0), 100);
  // TCP may deliver the 100 bytes in several pieces, so the wait is on the running total.
  EXPECT_TRUE(casting.WaitForCtcpBytes(100, 5000));
  EXPECT_EQ(casting.CtcpBytes(), 100u);
  closesocket(s);
  EXPECT_EQ(casting.CtcpConnections(), 1);
}

}  // namespace
