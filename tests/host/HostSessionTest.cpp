/*
 * Runs the host's control session over real loopback connections, against an emulated receiver or
 * against a bare socket that sends broken frames or stops reading. Outgoing messages are framed
 * and sent; incoming bytes are cut into frames, parsed and handed to the handler registered for
 * the message's group. Incoming data is handled outside the test thread, so the tests wait on a
 * condition or poll a state, for a few seconds at most, before they check it. Later tests turn the
 * roles round and give the emulator the stalled or broken peer, and the last ones feed the frame
 * reader without a socket.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "host/ControlFrameCodec.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkFileTransport.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "platform/net/WinSock.h"

using namespace kelcast;

namespace {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

// Collects what one group handler saw.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Message> messages;

  KelHostSession::Handler Handler() {
    return [this](const Message& m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(m);
      cv.notify_all();
    };
  }
  // The predicate runs under the lock before the first wait, so a message that came earlier
  // counts. Returns false after five seconds without enough messages.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
};

class HostSessionTest : public testing::Test {
 protected:
  // The emulator listens first, since Connect needs its port. Connect can succeed before the
  // emulator has accepted, so the last wait is needed before a test sends from the emulator or
  // drops the connection.
  void SetUp() override {
    ASSERT_TRUE(emulator.Listen());
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(5000));
  }

  // Declared before the session, so the session is destroyed first, while its peer still exists.
  ReceiverEmulator emulator;
  KelHostSession session;
};

TEST_F(HostSessionTest, StartRequestIsAnsweredWithTheMediaPortsAndItsSequence) {
  // Sets the result and the three ports that the emulator puts in its answer to a start request.
  emulator.SetStartAnswer(1, 70, {5001, 5002, 5003});
  Inbox casting;
  session.RegisterGroupHandler(MessageGroup::kAVStream, casting.Handler());

  auto request = std::make_shared<SDK_AVStream::DisplayModeMessage>();
  request->group = MessageGroup::kAVStream;
  request->command = 2;
  // The answer is matched by this number: the emulator copies it from the request into its
  // MediaPortMessage.
  request->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  request->occupy = 0;
  request->authorizeMode = 1;
  ASSERT_TRUE(session.SendMessage(request));

  auto seen = std::dynamic_pointer_cast<SDK_AVStream::DisplayModeMessage>(
      emulator.WaitFor(MessageGroup::kAVStream, 2, 5000));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->sequence, request->sequence);
  EXPECT_EQ(seen->authorizeMode, 1);

  ASSERT_TRUE(casting.WaitForCount(1));
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(casting.messages[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command, 102);
  EXPECT_EQ(answer->sequence, request->sequence);
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->videoPort, 5001);
  EXPECT_EQ(answer->audioPort, 5002);
  EXPECT_EQ(answer->ctcpPort, 5003);
}

TEST_F(HostSessionTest, MessagesReachOnlyTheServicesOfTheirGroup) {
  Inbox casting, reverse;
  session.RegisterGroupHandler(MessageGroup::kAVStream, casting.Handler());
  session.RegisterGroupHandler(MessageGroup::kDesktop, reverse.Handler());
  LogCapture log;

  // Command 101 means different things in groups 4 and 6.
  auto rd = std::make_shared<SDK_Desktop::RDResponseMessage>();
  rd->group = MessageGroup::kDesktop;
  rd->command = 101;
  rd->result = 1;
  rd->port = 7000;
  auto cast = std::make_shared<SDK_Message::MessageHeader>();
  cast->group = MessageGroup::kAVStream;
  cast->command = 101;
  auto stray = std::make_shared<SDK_Message::MessageHeader>();
  stray->group = 99;
  stray->command = 1;
  ASSERT_TRUE(emulator.Send(rd));
  ASSERT_TRUE(emulator.Send(stray));
  // Goes last: on one connection the messages arrive in order, so once it is delivered, a
  // misrouted rd would already be in the casting inbox and the line for group 99 would already be
  // logged.
  ASSERT_TRUE(emulator.Send(cast));

  ASSERT_TRUE(casting.WaitForCount(1));
  ASSERT_TRUE(reverse.WaitForCount(1));
  EXPECT_EQ(casting.Count(), 1u);
  EXPECT_EQ(reverse.Count(), 1u);
  auto got = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(reverse.messages[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->port, 7000);
  EXPECT_EQ(casting.messages[0]->command, 101);
  EXPECT_EQ(log.Count("no service for group 99", 2), 1);
}

TEST_F(HostSessionTest, FileTransportSlotsSendTheirMessages) {
  SDK_FileTransport::FileAttr a;
  a.name = "a.txt";
  a.size = 10;
  SDK_FileTransport::FileAttr b;
  b.name = "b.zip";
  b.size = 32;
  ASSERT_TRUE(session.SendUploadRequest({a, b}));
  ASSERT_TRUE(session.AnswerDownloadOffer(101));
  ASSERT_TRUE(session.EndUpload());

  auto up = std::dynamic_pointer_cast<SDK_FileTransport::FileUploadRequestMsg>(
      emulator.WaitFor(MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest,
                       5000));
  ASSERT_TRUE(up);
  ASSERT_EQ(up->files.size(), 2u);
  EXPECT_EQ(up->files.back().name, "b.zip");
  // The total size of the files in the request: 10 + 32.
  EXPECT_EQ(up->value2, 42);
  auto answer = std::dynamic_pointer_cast<SDK_FileTransport::FileDownloadResponseMsg>(
      emulator.WaitFor(MessageGroup::kFileTransport, FileTransportCommand::kDownloadAnswer,
                       5000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answer, 101);
  auto end = std::dynamic_pointer_cast<SDK_FileTransport::FileTransportControlMsg>(emulator.WaitFor(
      MessageGroup::kFileTransport, FileTransportCommand::kControl, 5000));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->command, KelHostSession::kEndUpload);
}

TEST_F(HostSessionTest, ReceiverGoingAwayEndsTheSession) {
  emulator.DropConnection();
  // Polls for at most 500 * 10 ms, five seconds, and stops as soon as the session has noticed the
  // loss.
  for (int i = 0; i < 500 && session.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.SendMessage(std::make_shared<SDK_Message::MessageHeader>()));
}

// The session's own loss: reported once, at once, with the socket already
// closed (the receiver sees its end of the connection close), and never for
// a Disconnect.
struct LossCase {
  const char* name;
  std::vector<uint8_t> bytes;  // sent by the peer first; empty: none
  bool reset;                  // the peer resets instead of closing
  KelHostSession::Loss loss;
};

class HostSessionLossTest : public testing::TestWithParam<LossCase> {};

// Plays the receiver with a bare socket, makes it fail in the way the parameter says, and waits
// for the handler to be called. The checks after that cover both ends: the session reports itself
// disconnected, and a peer that is still open sees its connection close.
TEST_P(HostSessionLossTest, IsReportedOnceWithTheSocketClosed) {
  const LossCase& c = GetParam();
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  KelHostSession session;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<KelHostSession::Loss> losses;
  // Set before Connect, so a loss right after connecting cannot be missed. The call comes from
  // another thread, hence the lock.
  session.SetLossHandler([&](KelHostSession::Loss loss) {
    std::lock_guard<std::mutex> lock(mutex);
    losses.push_back(loss);
    cv.notify_all();
  });
  ASSERT_TRUE(session.Connect("127.0.0.1", port));
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 5000);
  ASSERT_NE(peer, INVALID_SOCKET);
  // With bytes to send, the peer stays open, as the session must be the one to close. Without them
  // the peer itself closes, either in order or with a reset.
  if (!c.bytes.empty()) {
    ASSERT_EQ(SocketSend(peer, c.bytes.data(), static_cast<int>(c.bytes.size()), 0),
              static_cast<int>(c.bytes.size()));
  } else {
    if (c.reset) SocketBuilder::SetAbortiveClose(peer);
    closesocket(peer);
    peer = INVALID_SOCKET;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !losses.empty(); }));
    EXPECT_EQ(losses.front(), c.loss);
  }
  EXPECT_FALSE(session.IsConnected());
  if (peer != INVALID_SOCKET) {
    // The session closed its end: the peer reads the end of the stream.
    char byte;
    ASSERT_EQ(SetSocketTimeoutMs(peer, SO_RCVTIMEO, 5000), 0);
    EXPECT_LE(SocketReceive(peer, &byte, 1, 0), 0);
    closesocket(peer);
  }
  // The session is already lost here, so Disconnect must not add a second report.
  session.Disconnect();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(losses.size(), 1u);
  closesocket(listener);
}

// The HugeLength bytes start with the length 0x80000000, or 2147483648, far over the 16 MiB limit,
// so the session gives up on the stream without waiting for the frame. The name of each case
// becomes part of the test name, so it must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ends, HostSessionLossTest,
    testing::Values(LossCase{"Closed", {}, false, KelHostSession::Loss::kClosed},
                    LossCase{"Reset", {}, true, KelHostSession::Loss::kReset},
                    LossCase{"HugeLength", {0x80, 0, 0, 0, 1}, false, KelHostSession::Loss::kBroken}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// One session makes two connections with a single handler. Ending the first by Disconnect must not
// count as a loss, while the second, dropped by the emulator, must.
TEST(HostSessionLoss, ADisconnectIsNoLoss) {
  ReceiverEmulator emulator;
  ASSERT_TRUE(emulator.Listen());
  KelHostSession session;
  std::atomic<int> losses{0};
  session.SetLossHandler([&](KelHostSession::Loss) { ++losses; });
  ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
  ASSERT_TRUE(emulator.WaitForConnection(5000));
  session.Disconnect();
  // The emulator lets go of the first connection, so the drop below hits the second.
  for (int i = 0; i < 500 && emulator.Connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(emulator.Connected());
  // And a connection made again reports its own loss.
  ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
  ASSERT_TRUE(emulator.WaitForConnection(5000));
  emulator.DropConnection();
  for (int i = 0; i < 500 && losses.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(losses.load(), 1);
}

TEST(HostSessionBadPeer, HugeLengthClosesTheConnection) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  KelHostSession session;
  LogCapture log;
  ASSERT_TRUE(session.Connect("127.0.0.1", port));
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 5000);
  ASSERT_NE(peer, INVALID_SOCKET);
  // The first four bytes read as a length of 4294967280, over the 16 MiB limit, so the session
  // must close without waiting for that much data.
  const uint8_t bad[] = {0xff, 0xff, 0xff, 0xf0, 1, 2, 3};
  ASSERT_EQ(SocketSend(peer, bad, sizeof bad, 0), static_cast<int>(sizeof bad));
  for (int i = 0; i < 500 && session.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(session.IsConnected());
  EXPECT_GE(log.Count("control stream broken", 3), 1);
  closesocket(peer);
  closesocket(listener);
}

// A peer that stops reading must not keep the sender's side from closing.
std::shared_ptr<SDK_Session::ModifyNameMessage> BigMessage() {
  auto m = std::make_shared<SDK_Session::ModifyNameMessage>();
  m->group = MessageGroup::kSession;
  // Half of the 1 MiB string limit, so it can be serialised, yet big enough that repeated sends
  // soon fill the socket buffers of a peer that does not read.
  m->name.assign(512 * 1024, 'x');
  return m;
}

// The peer is accepted but never read from, so the buffers on both sides fill and SendMessage
// blocks. Disconnect runs on another thread than the blocked send and has to make it return false,
// which ends the sender's loop.
TEST(HostSessionBadPeer, DisconnectWakesASenderBlockedOnAPeerThatDoesNotRead) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  KelHostSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", port));
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 5000);
  ASSERT_NE(peer, INVALID_SOCKET);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (session.SendMessage(BigMessage())) ++sent;
  });
  while (sent.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // now blocked in send
  session.Disconnect();
  sender.join();  // hangs here if the blocked send is never woken
  EXPECT_FALSE(session.IsConnected());
  closesocket(peer);
  closesocket(listener);
}

// The same stall in the other direction: the host socket never reads, and the emulator's blocked
// Send must return false once Shutdown runs.
TEST(ReceiverEmulatorBadPeer, ShutdownWakesASendBlockedOnAHostThatDoesNotRead) {
  ReceiverEmulator emulator;
  ASSERT_TRUE(emulator.Listen());
  SOCKET host = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", emulator.Port()), 5000);
  ASSERT_NE(host, INVALID_SOCKET);
  ASSERT_TRUE(emulator.WaitForConnection(5000));
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (emulator.Send(BigMessage())) ++sent;
  });
  while (sent.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  emulator.Shutdown();
  sender.join();
  closesocket(host);
}

// A complete frame followed, in the same bytes, by one with a bad magic.
std::vector<uint8_t> GoodThenBadMagic(const Message& good) {
  std::vector<uint8_t> bytes = ControlFrameCodec::Encode(good);
  std::vector<uint8_t> bad = ControlFrameCodec::Encode(std::make_shared<SDK_Message::MessageHeader>());
  // Bytes 0 to 3 are the frame length, so this is the first magic byte, normally K. The length
  // stays right, which means the frame is complete and fails when it is parsed.
  bad[4] = 'X';
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  return bytes;
}

// Waits up to timeoutMs for bytes; 0 on end of stream, -1 on time-out or error.
int RecvWithin(SOCKET s, uint8_t* buf, size_t size, int timeoutMs) {
  pollfd p{s, POLLIN, 0};
  // A time-out gives 0 and a failed poll a negative number; both become -1, which leaves 0 to mean
  // the end of the stream.
  if (SocketPoll(&p, 1, timeoutMs) <= 0) return -1;
  return static_cast<int>(SocketReceive(s, buf, size, 0));
}

// Reads one framed message, or null on time-out or end of stream.
Message RecvMessageWithin(SOCKET s, int timeoutMs) {
  // The reader lives for one call, so bytes received after the first message are lost with it;
  // this suits peers that send one message at a time. The time-out applies to each read, not to
  // the whole message.
  ControlFrameCodec reader;
  uint8_t buf[4096];
  Message m;
  while (!reader.Next(m)) {
    int n = RecvWithin(s, buf, sizeof buf, timeoutMs);
    if (n <= 0 || !reader.Feed(buf, static_cast<size_t>(n))) return nullptr;
  }
  return m;
}

// True when the peer closes the connection within timeoutMs (bytes before the
// close are skipped).
bool ClosedWithin(SOCKET s, int timeoutMs) {
  // The time-out starts afresh with each read. A reset counts as a close too, since TCP may send
  // one when a socket is closed with unread bytes in it.
  uint8_t buf[4096];
  for (;;) {
    int n = RecvWithin(s, buf, sizeof buf, timeoutMs);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// Both frames leave in one send, so the session can get them in one read. The failure of the
// second must not throw away the first, which is delivered before the connection goes down.
TEST(HostSessionBadPeer, MessagesBeforeABadFrameInTheSameReadAreDelivered) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  KelHostSession session;
  Inbox casting;
  session.RegisterGroupHandler(MessageGroup::kAVStream, casting.Handler());
  ASSERT_TRUE(session.Connect("127.0.0.1", port));
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 5000);
  ASSERT_NE(peer, INVALID_SOCKET);
  auto size = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  size->group = MessageGroup::kAVStream;
  size->command = 105;
  size->width = 800;
  std::vector<uint8_t> bytes = GoodThenBadMagic(size);
  ASSERT_EQ(SocketSend(peer, bytes.data(), static_cast<int>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
  ASSERT_TRUE(casting.WaitForCount(1));
  auto seen = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(casting.messages[0]);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->width, 800);
  for (int i = 0; i < 500 && session.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(session.IsConnected());
  closesocket(peer);
  closesocket(listener);
}

// Talks to the emulator through a bare socket, so a test can write partial or damaged frames that
// a session would not send.
class EmulatorRawPeer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.Listen());
    host = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", emulator.Port()), 5000);
    ASSERT_NE(host, INVALID_SOCKET);
  }
  void TearDown() override {
    // Google Test runs TearDown even when SetUp failed at an assertion, so the socket may never
    // have been opened.
    if (host != INVALID_SOCKET) closesocket(host);
    emulator.Shutdown();
  }
  // The assertion returns from this helper alone; a test goes on after a failed send.
  void SendBytes(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(SocketSend(host, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }

  ReceiverEmulator emulator;
  SOCKET host = INVALID_SOCKET;
};

TEST_F(EmulatorRawPeer, StartRequestBeforeABadFrameInTheSameWriteIsAnswered) {
  auto request = std::make_shared<SDK_AVStream::DisplayModeMessage>();
  request->group = MessageGroup::kAVStream;
  request->command = 2;
  request->sequence = 4242;
  SendBytes(GoodThenBadMagic(request));
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(RecvMessageWithin(host, 5000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sequence, 4242u);
  EXPECT_TRUE(ClosedWithin(host, 5000));
  // The frame with the bad magic must not show up as a received message.
  EXPECT_EQ(emulator.Received().size(), 1u);
}

// A length below the smallest message can never become a frame: the
// connection closes on the prefix alone, without waiting for more bytes.
TEST_F(EmulatorRawPeer, LengthBelowTheSmallestMessageClosesAtOnce) {
  SendBytes({0, 0, 0, 24});
  EXPECT_TRUE(ClosedWithin(host, 5000));
}

// The answer carries the same sequence, so a test can tell which request, and so which connection,
// was served.
std::shared_ptr<SDK_AVStream::DisplayModeMessage> StartRequest(uint32_t sequence) {
  auto request = std::make_shared<SDK_AVStream::DisplayModeMessage>();
  request->group = MessageGroup::kAVStream;
  request->command = 2;
  request->sequence = sequence;
  return request;
}

// A peer that stops in the middle of a frame holds only its own connection:
// a second one is answered and is where Send goes, and the stalled one is
// closed after the stall time-out.
TEST_F(EmulatorRawPeer, StalledConnectionDoesNotHoldUpASecondOne) {
  emulator.SetStallTimeoutMs(300);
  std::vector<uint8_t> half = ControlFrameCodec::Encode(StartRequest(1));
  // Cut in half, the frame still has its length prefix, so the emulator waits for the rest, which
  // never comes.
  half.resize(half.size() / 2);
  SendBytes(half);

  SOCKET second = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", emulator.Port()), 5000);
  ASSERT_NE(second, INVALID_SOCKET);
  std::vector<uint8_t> request = ControlFrameCodec::Encode(StartRequest(2));
  ASSERT_EQ(SocketSend(second, request.data(), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  Message answer = RecvMessageWithin(second, 5000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sequence, 2u);

  auto note = std::make_shared<SDK_Message::MessageHeader>();
  note->command = 77;
  ASSERT_TRUE(emulator.Send(note));
  Message got = RecvMessageWithin(second, 5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->command, 77);

  EXPECT_TRUE(ClosedWithin(host, 5000));
  EXPECT_TRUE(emulator.Connected());  // the second one is still open
  closesocket(second);
}

TEST_F(EmulatorRawPeer, ConnectionOverTheLimitIsRefusedAtOnce) {
  std::vector<SOCKET> open;
  // Starts at 1 because the fixture's own socket already takes one place.
  for (int i = 1; i < ReceiverEmulator::kMaxConnections; ++i) {
    open.push_back(SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", emulator.Port()), 5000));
    ASSERT_NE(open.back(), INVALID_SOCKET);
  }
  // Each of them is served: all answer a start request.
  for (size_t i = 0; i < open.size(); ++i) {
    // The round trip also proves that the emulator has taken this connection in, so the limit is
    // really reached before the extra one connects.
    std::vector<uint8_t> request = ControlFrameCodec::Encode(StartRequest(static_cast<uint32_t>(i)));
    ASSERT_EQ(SocketSend(open[i], request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    ASSERT_TRUE(RecvMessageWithin(open[i], 5000));
  }
  LogCapture log;
  SOCKET extra = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", emulator.Port()), 5000);
  ASSERT_NE(extra, INVALID_SOCKET);
  EXPECT_TRUE(ClosedWithin(extra, 5000));
  EXPECT_EQ(log.Count("control connection refused", 2), 1);
  closesocket(extra);
  for (SOCKET s : open) closesocket(s);
}

// Joins a 42-byte frame and a 29-byte one and feeds them a byte at a time. Next has nothing to
// give until the last byte of a frame is in, and the second frame must start cleanly after the
// first is taken.
TEST(ControlFrameCodec, ReassemblesFramesFedByteByByte) {
  auto one = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  one->group = MessageGroup::kAVStream;
  one->command = 105;
  one->width = 1920;
  one->height = 1080;
  auto two = std::make_shared<SDK_Message::MessageHeader>();
  two->group = MessageGroup::kAVStream;
  two->command = 113;
  std::vector<uint8_t> bytes = ControlFrameCodec::Encode(one);
  std::vector<uint8_t> more = ControlFrameCodec::Encode(two);
  ASSERT_FALSE(bytes.empty());
  bytes.insert(bytes.end(), more.begin(), more.end());

  ControlFrameCodec reader;
  std::vector<Message> out;
  for (uint8_t b : bytes) {
    ASSERT_TRUE(reader.Feed(&b, 1));
    Message m;
    while (reader.Next(m)) out.push_back(m);
  }
  ASSERT_EQ(out.size(), 2u);
  auto size = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(out[0]);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1920);
  EXPECT_EQ(out[1]->command, 113);
}

TEST(ControlFrameCodec, RejectsOversizedAndUnparsableFrames) {
  ControlFrameCodec huge;
  // As a length this is 2130706432, over the 16 MiB limit.
  const uint8_t big[] = {0x7f, 0, 0, 0};
  EXPECT_FALSE(huge.Feed(big, sizeof big));
  EXPECT_TRUE(huge.Failed());

  ControlFrameCodec garbage;
  // The three bytes announced are all there, but 3 is less than the 25 a message needs.
  const uint8_t junk[] = {0, 0, 0, 3, 0xde, 0xad, 0xbe};
  EXPECT_FALSE(garbage.Feed(junk, sizeof junk));

  // Lengths 1 to 24 fail on the prefix alone; 25 (an empty message) waits for its bytes.
  for (uint8_t length : {1, 24}) {
    ControlFrameCodec tiny;
    const uint8_t prefix[] = {0, 0, 0, length};
    EXPECT_FALSE(tiny.Feed(prefix, sizeof prefix)) << int(length);
  }
  ControlFrameCodec smallest;
  const uint8_t prefix[] = {0, 0, 0, 25};
  EXPECT_TRUE(smallest.Feed(prefix, sizeof prefix));

  // Whole messages before the failure stay readable.
  auto good = std::make_shared<SDK_Message::MessageHeader>();
  good->command = 7;
  std::vector<uint8_t> bytes = GoodThenBadMagic(good);
  ControlFrameCodec mixed;
  // Feed reports the failure of the second frame, yet the first was already complete and Next
  // still returns it.
  EXPECT_FALSE(mixed.Feed(bytes.data(), bytes.size()));
  Message m;
  ASSERT_TRUE(mixed.Next(m));
  EXPECT_EQ(m->command, 7);
}

}  // namespace
