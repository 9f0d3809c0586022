// The reverse screen service against the receiver emulator over real TCP:
// the host session, the emulator's control port and its stream port.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/KelHostSession.h"
#include "reverse/TallyReport.h"
#include "receiving/KelMediaStreamDecoder.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkMessage.h"
#include "reverse/KelMediaStreamReversePlayService.h"
#include "receiving/KelMediaVideoReversePusher.h"
#include "support/LogCapture.h"
#include "support/PatternReader.h"
#include "tests/receiving/ReceivingTestSupport.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenSource.h"

using namespace kelcast;

namespace {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

// Runs the reverse screen service between a real host session and an emulated device, all over
// loopback sockets. Control messages of the desktop group reach the service through the handler
// set in SetUp, while pictures come over a second connection to the stream port that source
// serves. The recording client collects the events and pictures the service hands to the host, and
// the tests wait on those counts. Most tests first bring the stream up with StartStreaming, then
// change how the device behaves and check what the host, the log and the device saw.
class ReverseServiceTest : public testing::Test {
 protected:
  // The order matters: source takes its settings before it is attached, and the emulator has to
  // listen before its port can be used for the session's connection.
  void SetUp() override {
    TallyReport::ResetCounts();
    source.Configure(settings);
    ASSERT_TRUE(emulator.Listen());
    ASSERT_TRUE(source.Attach(emulator));
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(5000));
    service = std::make_unique<KelMediaStreamReversePlayService>(&client, &session);
    // The lambda captures the fixture and looks up service for each message, so a test that puts a
    // new service in the member gets the answers delivered to that one.
    session.RegisterGroupHandler(MessageGroup::kDesktop, [this](const Message& m) { service->TryParse(m); });
  }
  void TearDown() override {
    service.reset();
    session.Disconnect();
    source.Shutdown();
    emulator.Shutdown();
    // Both timeouts are set through static functions, so a test's value would carry over into
    // later tests. TearDown also runs after a failed ASSERT, which makes this the place to restore
    // them.
    KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(1000);
    KelMediaStreamReversePlayService::SetRequestTimeoutForTesting(0);
  }
  std::string SizeEvent() const {
    return "OnReverseScreenSize(" + std::to_string(settings.width) + "," + std::to_string(settings.height) + ")";
  }
  // Request, accept, go-ahead: pictures flow.
  void StartStreaming() {
    // Both counts are taken before the request, so the helper can run again in the same test: on a
    // second run sized is 1 and the wait is for the second size event.
    const int sized = client.Count(SizeEvent());
    const int connections = source.Connections();
    service->StartReverseScreen();
    ASSERT_TRUE(client.WaitForEvent(SizeEvent(), sized + 1));
    ASSERT_TRUE(source.WaitForConnections(connections + 1, 5000));
    service->OnReverseScreenResp("127.0.0.1", 4242);
  }

  ReverseScreenSource::Settings settings;
  ReceiverEmulator emulator;
  ReverseScreenSource source;
  KelHostSession session;
  RecordingHostClient client{ReadPatternPicture};
  // Declared last and so destroyed first: the service holds pointers to client and session, which
  // must outlive it.
  std::unique_ptr<KelMediaStreamReversePlayService> service;
};

// The whole way: request with the PC's screen size, answer with the stream
// port, connection, CastStartMessage, and decoded pictures whose bars and
// planes are the device's own, in order.
TEST_F(ReverseServiceTest, AcceptedRequestStreamsTheDevicesPictures) {
  LogCapture log;
  StartStreaming();
  auto request = std::dynamic_pointer_cast<SDK_Desktop::RDRequestMessage>(emulator.WaitFor(4, 1, 5000));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->version, 70);
  EXPECT_GT(request->screenWidth, 0);
  EXPECT_GT(request->screenHeight, 0);
  auto start = std::dynamic_pointer_cast<SDK_Desktop::CastStartMessage>(emulator.WaitFor(4, 2, 5000));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->version, 70);
  EXPECT_EQ(start->ip, "127.0.0.1");
  EXPECT_EQ(start->port, 4242);
  EXPECT_NE(start->sequence, request->sequence);

  ASSERT_TRUE(client.WaitForPictures(20));
  auto pictures = client.Pictures();
  // Starting at -1 lets picture 0 pass. The check asks for growth, not for an unbroken row: 0, 1,
  // 3 passes, while 0, 1, 1 fails.
  int previous = -1;
  for (const auto& p : pictures) {
    EXPECT_EQ(p.width, settings.width);
    EXPECT_EQ(p.height, settings.height);
    ASSERT_GE(p.number, 0) << "unreadable bars";
    EXPECT_GT(p.number, previous) << "out of order";
    previous = p.number;
    EXPECT_LT(p.difference, 4.0) << "picture " << p.number;  // a few levels of coding noise
  }
  // Gaps are tolerated above, but the beginning of the stream must not be missing.
  EXPECT_EQ(pictures.front().number, 0);
  EXPECT_EQ(client.Count("OnLocalAddress"), 1);
  EXPECT_EQ(log.Count("Receice ResultType:1,FailReason:"), 1);
  EXPECT_EQ(log.Count("Start reverse screen SUCCESS"), 1);
  EXPECT_EQ(log.Count("Send start reverse screen,ip:127.0.0.1,port:4242"), 1);
}

// A packet longer than the decoder takes, sent in full by the device, is
// skipped with one line; the pictures after it still come, in step.
TEST_F(ReverseServiceTest, AnOversizedPacketIsSkippedAndPicturesGoOn) {
  LogCapture log;
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(3));
  source.SendOversizedPacket(KelMediaStreamDecoder::kMaxPacketLength + 1000);
  const size_t before = client.Pictures().size();
  ASSERT_TRUE(client.WaitForPictures(before + 10, 20000));
  EXPECT_EQ(log.Count("longer than", 2), 1);
  int previous = -1;
  for (const auto& p : client.Pictures()) {
    ASSERT_GE(p.number, 0);
    EXPECT_GT(p.number, previous);
    previous = p.number;
  }
}

struct ChunkSize {
  int maxChunk;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// ChunkSize.
void PrintTo(const ChunkSize& c, std::ostream* os) { *os << "writes of 1 to " << c.maxChunk << " bytes"; }

class ReverseChunkingTest : public ReverseServiceTest, public testing::WithParamInterface<ChunkSize> {
 protected:
  // The settings must change before the base SetUp, which passes them to source. The seed differs
  // by row but is the same on each run, for example 16 for writes of up to 9 bytes.
  void SetUp() override {
    settings.maxChunk = GetParam().maxChunk;
    settings.seed = 7u + static_cast<uint32_t>(GetParam().maxChunk);
    ReverseServiceTest::SetUp();
  }
};

// Whatever sizes the device's writes come in, the same pictures arrive.
TEST_P(ReverseChunkingTest, PicturesSurviveAnyChunking) {
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(8, 20000));
  auto pictures = client.Pictures();
  // Stricter than the growth check in other tests: the number must equal the index, so a single
  // lost or repeated picture fails.
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].number, static_cast<int>(i));
    EXPECT_LT(pictures[i].difference, 4.0);
  }
}

// With a limit of 1 each write carries a single byte, so anything longer than a byte arrives in
// pieces.
INSTANTIATE_TEST_SUITE_P(MaxChunk, ReverseChunkingTest,
                         testing::Values(ChunkSize{1}, ChunkSize{9}, ChunkSize{1500}, ChunkSize{65536}),
                         [](const testing::TestParamInfo<ChunkSize>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique within the suite; this gives upTo1, upTo9 and so on.
                           return "upTo" + std::to_string(info.param.maxChunk);
                         });

// A second accepting answer while the receiver works: one line, nothing else.
TEST_F(ReverseServiceTest, AcceptWhileStreamingOnlyLogs) {
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(3));
  LogCapture log;
  service->StartReverseScreen();
  // Two requests have gone out by now, one from StartStreaming and one from the line above, hence
  // two waits.
  ASSERT_TRUE(emulator.WaitFor(4, 1, 5000));
  ASSERT_TRUE(emulator.WaitFor(4, 1, 5000));
  // The second answer raises no host event, so the log is polled instead, for at most 100 times 20
  // ms, or 2 seconds.
  for (int i = 0; i < 100 && !log.Contains("Receice remote more cmd"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log.Count("Receice remote more cmd, screen width:" + std::to_string(settings.width) +
                      ",height:" + std::to_string(settings.height)), 1);
  EXPECT_EQ(client.Count(SizeEvent()), 1);
  EXPECT_EQ(source.Connections(), 1);
  const size_t before = client.Pictures().size();
  EXPECT_TRUE(client.WaitForPictures(before + 3));
}

// Accepted but never told to go ahead: the next accept builds everything
// again, with a new connection.
TEST_F(ReverseServiceTest, AcceptWhileBuiltButIdleRebuilds) {
  // StartStreaming is not used here because it would also give the go-ahead, and the receiver has
  // to stay idle.
  service->StartReverseScreen();
  ASSERT_TRUE(client.WaitForEvent(SizeEvent()));
  ASSERT_TRUE(source.WaitForConnections(1, 5000));
  service->StartReverseScreen();
  ASSERT_TRUE(client.WaitForEvent(SizeEvent(), 2));
  ASSERT_TRUE(source.WaitForConnections(2, 5000));
  service->OnReverseScreenResp("127.0.0.1", 1);
  EXPECT_TRUE(client.WaitForPictures(5));
}

// -100: the report, OnStartFailed(1), the receiver stopped, then
// OnReverseStreamClosed; decoder and renderer stay.
TEST_F(ReverseServiceTest, RefusalMinus100StopsTheReceiverInOrder) {
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(2));
  std::vector<std::string> seen;
  // The hook samples the tally and the receiver's state as each event is delivered. Seeing
  // working=1 at the first and working=0 at the second proves that the stop falls between them.
  client.SetHook([&](const std::string& e) {
    if (e == "OnStartFailed(1)" || e == "OnReverseStreamClosed")
      seen.push_back(e + " tally=" + std::to_string(TallyReport::MirrorDesktopSyncFailureCount()) +
                     " working=" + std::to_string(service->ReceiverWorking()));
  });
  source.SetAnswer(-100, "sync failed");
  service->StartReverseScreen();
  ASSERT_TRUE(client.WaitForEvent("OnReverseStreamClosed"));
  // The hook refers to locals of this test, so it must be gone before they are, as later events
  // could still call it.
  client.SetHook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"OnStartFailed(1) tally=1 working=1",
                                            "OnReverseStreamClosed tally=1 working=0"}));
  EXPECT_TRUE(service->HasPipeline());
  EXPECT_TRUE(source.WaitForPeerClosed(5000));
}

struct Refusal {
  int result;
  const char* event;  // nullptr: only the log line
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << "result " << r.result; }

class ReverseRefusalTest : public ReverseServiceTest, public testing::WithParamInterface<Refusal> {};

TEST_P(ReverseRefusalTest, RefusalReachesTheHost) {
  LogCapture log;
  source.SetAnswer(GetParam().result, "no way");
  service->StartReverseScreen();
  if (GetParam().event) {
    ASSERT_TRUE(client.WaitForEvent(GetParam().event));
  } else {
    // Without an event to wait for, the log line is polled for up to 250 times 20 ms, or 5
    // seconds.
    for (int i = 0; i < 250 && !log.Contains("Failed to start reverse screen. no way"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.Count("Failed to start reverse screen. no way"), 1);
  }
  EXPECT_EQ(log.Count("Receice ResultType:" + std::to_string(GetParam().result) + ",FailReason:no way"), 1);
  EXPECT_FALSE(service->HasPipeline());
  // The exact total also rules out a size event or a second report beside the expected one.
  EXPECT_EQ(client.Events().size(), GetParam().event ? 1u : 0u);
}

// Result 0 is among the refusals: it does not count as acceptance and, like -7, leaves only the
// log line.
INSTANTIATE_TEST_SUITE_P(Results, ReverseRefusalTest,
                         testing::Values(Refusal{-101, "OnStartRefused101"},
                                         Refusal{-102, "OnStartRefused102"}, Refusal{-7, nullptr},
                                         Refusal{0, nullptr}),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           const int r = info.param.result;
                           // A minus sign is not allowed in a test name, so -101 becomes minus101
                           // and 0 stays 0.
                           return (r < 0 ? "minus" : "") + std::to_string(r < 0 ? -r : r);
                         });

// Quit with reason 3: OnReverseStreamClosed then OnReverseScreenQuit; any
// other reason: OnReverseScreenQuit only. The receiver stops either way.
TEST_F(ReverseServiceTest, QuitReachesTheHostByReason) {
  for (int reason : {3, 1}) {
    const size_t pictures = client.Pictures().size();
    StartStreaming();
    ASSERT_TRUE(client.WaitForPictures(pictures + 2));
    // Events pile up over both rounds, so only those past this mark are compared.
    const size_t before = client.Events().size();
    ASSERT_TRUE(source.SendQuit(reason));
    ASSERT_TRUE(client.WaitForEvent("OnReverseScreenQuit"));
    // In the second round the wait above is already met by the first round's quit event, so this
    // loop waits for the count to reach 2.
    for (int i = 0; i < 100 && client.Count("OnReverseScreenQuit") < (reason == 3 ? 1 : 2); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto events = client.Events();
    std::vector<std::string> after(events.begin() + before, events.end());
    if (reason == 3) {
      EXPECT_EQ(after, (std::vector<std::string>{"OnReverseStreamClosed", "OnReverseScreenQuit"}));
    } else {
      EXPECT_EQ(after, (std::vector<std::string>{"OnReverseScreenQuit"}));
    }
    EXPECT_FALSE(service->ReceiverWorking());
    EXPECT_TRUE(source.WaitForPeerClosed(5000));
  }
}

// No stream is started here: the cancel notice must reach the host without a pipeline.
TEST_F(ReverseServiceTest, CancelReachesTheHost) {
  LogCapture log;
  ASSERT_TRUE(source.SendCancel());
  ASSERT_TRUE(client.WaitForEvent("OnCancelled(101)"));
  EXPECT_EQ(log.Count("Receice cancle mark state"), 1);
}

// StopReverseScreen sends exactly two plain headers, 3/2 then 4/3, and tears
// the pipeline down; the device sees its connection close.
TEST_F(ReverseServiceTest, StopSendsTheTwoHeadersAndTearsDown) {
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(2));
  const size_t before = emulator.Received().size();
  service->StopReverseScreen();
  // Waiting for the later header is enough, since TCP keeps the order and 3/2 has then arrived as
  // well.
  ASSERT_TRUE(emulator.WaitFor(4, 3, 5000));
  auto received = emulator.Received();
  ASSERT_EQ(received.size(), before + 2);
  const Message& first = received[before];
  const Message& second = received[before + 1];
  EXPECT_EQ(std::string(first->ClassName()), "SDK_Message::MessageHeader");
  EXPECT_EQ(first->group, 3);
  EXPECT_EQ(first->command, 2);
  EXPECT_NE(first->sequence, 0u);
  EXPECT_EQ(std::string(second->ClassName()), "SDK_Message::MessageHeader");
  EXPECT_EQ(second->group, 4);
  EXPECT_EQ(second->command, 3);
  EXPECT_EQ(second->sequence, 0u);
  EXPECT_FALSE(service->HasPipeline());
  EXPECT_TRUE(source.WaitForPeerClosed(5000));
  const size_t pictures = client.Pictures().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.Pictures().size(), pictures);
}

TEST(ReverseServiceAlone, SetRendererDataReachesTheHostWithoutAPipeline) {
  RecordingHostClient client{ReadPatternPicture};
  KelMediaStreamReversePlayService service(&client, nullptr);
  // The planes are 4:2:0: luma is 64 by 64 and each chroma plane is half that in both directions,
  // with strides equal to the widths.
  unsigned char y[64 * 64], u[32 * 32], v[32 * 32];
  ReverseScreenPattern::Paint(5, 64, 64, y, 64, u, 32, v, 32);
  unsigned char* planes[3] = {y, u, v};
  int strides[3] = {64, 32, 32};
  service.SetRendererData(64, 64, planes, strides);
  // There is no wait before this check, so SetRendererData must hand the picture to the client
  // before it returns.
  ASSERT_EQ(client.Pictures().size(), 1u);
  EXPECT_EQ(client.Pictures()[0].number, 5);
  // Without a session, a stop sends nothing and only releases.
  service.StopReverseScreen();
  EXPECT_FALSE(service.HasPipeline());
}

// A device that goes silent: the receiver gives up after 13 empty receives
// and the host hears it once.
TEST_F(ReverseServiceTest, SilenceEndsInOneStreamClosed) {
  // Thirteen empty receives of 50 ms take about 650 ms. With the 1000 ms that TearDown restores
  // they would take 13 seconds, longer than the 10 second wait below.
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(50);
  StartStreaming();
  ASSERT_TRUE(client.WaitForPictures(2));
  source.SetSilent(true);
  ASSERT_TRUE(client.WaitForEvent("OnReverseStreamClosed", 1, 10000));
  EXPECT_TRUE(source.WaitForPeerClosed(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client.Count("OnReverseStreamClosed"), 1);
  EXPECT_FALSE(service->ReceiverWorking());
}

// A request the device never answers is reported once.
TEST_F(ReverseServiceTest, UnansweredRequestTimesOutOnce) {
  KelMediaStreamReversePlayService::SetRequestTimeoutForTesting(200);
  // The service from SetUp was built before the timeout changed, so a new one takes its place.
  service = std::make_unique<KelMediaStreamReversePlayService>(&client, &session);
  source.SetAnswering(false);
  LogCapture log;
  service->StartReverseScreen();
  ASSERT_TRUE(client.WaitForEvent("OnStartFailed(1)"));
  // This covers two more periods of 200 ms, long enough for a repeated report to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(client.Count("OnStartFailed(1)"), 1);
  EXPECT_EQ(log.Count("Request timeout"), 1);
}

// A device whose stream port refuses: the stream ends at once.
TEST_F(ReverseServiceTest, RefusedStreamPortEndsTheStreamAtOnce) {
  // With this timeout, 13 empty receives would last 13 minutes, so a close within the 10 seconds
  // below cannot have come from that path.
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(60000);
  source.Shutdown();  // closes the stream port; the control answer stays
  service->StartReverseScreen();
  ASSERT_TRUE(client.WaitForEvent(SizeEvent()));
  // The size event comes although the stream connection failed, whereas the local address is
  // reported only when there is a connection.
  EXPECT_EQ(client.Count("OnLocalAddress"), 0);
  service->OnReverseScreenResp("127.0.0.1", 1);
  EXPECT_TRUE(client.WaitForEvent("OnReverseStreamClosed", 1, 10000));
}

}  // namespace
