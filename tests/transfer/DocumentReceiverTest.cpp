// One KelDocumentRecFile on its own, with a recording owner in place of the
// service, against the emulator's document offerer.
#include "tests/transfer/DocumentTestFixture.h"

namespace kelcast::document_test {
namespace {

// Stands in for the service: records how each transfer ended, as
// (verified, source).
class RecordingOwner {
 public:
  // The callback keeps a pointer to this object, which must therefore outlive the receiver. Note
  // that the pair is stored in the opposite order to the parameters.
  KelDocumentRecFile::TransferEnded Callback() {
    return [this](int source, bool verified) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.emplace_back(verified, source);
      changed.notify_all();
    };
  }
  // `n` is the total since the test began, because answers are never cleared.
  bool WaitForAnswers(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return answers.size() >= n; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, int>> answers;
};

// Keeps the base class's session, host and offerer but drives a receiver directly, so that tests
// decide when it is armed, connected and released.
class DocumentReceiverTest : public DocumentServiceTest {
 protected:
  // The base class must come first: it connects the session and registers the service's handler,
  // which the registration below then displaces.
  void SetUp() override {
    DocumentServiceTest::SetUp();
    // The offers reach this test instead of the service.
    session.RegisterGroupHandler(MessageGroup::kDocFile, [this](const ReceiverEmulator::Message& m) {
      // Messages of another type in the same group give null here and are dropped.
      auto offer = std::dynamic_pointer_cast<SDK_DocFile::DLFileTransferMessage>(m);
      if (!offer) return;
      std::lock_guard<std::mutex> lock(offersMutex);
      offers.push_back(offer);
      offersChanged.notify_all();
    });
    receiver = std::make_unique<KelDocumentRecFile>(&host, owner.Callback(), &session);
  }
  // The receiver was given pointers to the host and the session, so it goes before the base class
  // disconnects.
  void TearDown() override {
    receiver.reset();
    DocumentServiceTest::TearDown();
  }

  // Offers `doc` and arms the receiver with what arrived.
  int OfferAndArm(const DocumentOfferer::Document& doc) {
    // Counted before offering, so an offer that arrives before the wait starts is still seen as
    // new.
    size_t before;
    {
      std::lock_guard<std::mutex> lock(offersMutex);
      before = offers.size();
    }
    const int id = offerer.Offer(doc);
    std::unique_lock<std::mutex> lock(offersMutex);
    EXPECT_TRUE(offersChanged.wait_for(lock, std::chrono::seconds(5),
                                       [&] { return offers.size() > before; }));
    // EXPECT_TRUE does not leave the function, and back() on an empty list would be undefined. The
    // 0 tells the caller that nothing was armed.
    if (offers.size() <= before) return 0;
    auto offer = offers.back();
    // Arming may have to close a running transfer, and the session thread needs this mutex to
    // deliver offers meanwhile.
    lock.unlock();
    receiver->SetFileTransferMsg(offer->port, offer->fileSize, offer->source, offer->fileName,
                                 offer->md5);
    return id;
  }

  // Declared before the receiver, hence destroyed after it: the receiver's callback points here.
  RecordingOwner owner;
  std::mutex offersMutex;
  std::condition_variable offersChanged;
  std::vector<Answer> offers;
  std::unique_ptr<KelDocumentRecFile> receiver;
};

// The log lines carry 101, the default source of Doc, and not a number from the cancel call: the
// source comes from the armed offer.
TEST_F(DocumentReceiverTest, StopAndCancelWithoutAConnectionOnlyLog) {
  OfferAndArm(Doc("abc"));
  receiver->Stop();
  receiver->CancelTransferFile(1, 2, 3);
  EXPECT_EQ(log.Count("Source:101,Thread Stop"), 1);
  EXPECT_EQ(log.Count("Source:101,CancelTransferFile"), 1);
  EXPECT_FALSE(log.Contains(",closesocket"));
  EXPECT_EQ(receiver->GetClientPort(), 0);
  EXPECT_EQ(receiver->GetClientIp(), "");
}

TEST_F(DocumentReceiverTest, AReceivingChannelDoesNotConnectTwice) {
  // 1 MiB in 16 KiB pieces is 64 pieces, and with 20 ms pauses it takes over a second, so the
  // second connect attempt finds the transfer still running.
  DocumentOfferer::Document doc = Doc(RandomBytes(1 << 20, 31), Serving::kPieces);
  doc.pieceBytes = 16 * 1024;
  doc.pauseMs = 20;
  const int id = OfferAndArm(doc);
  ASSERT_TRUE(receiver->OnConnectServer());
  const int port = receiver->GetClientPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(receiver->GetClientIp(), "127.0.0.1");
  EXPECT_FALSE(receiver->OnConnectServer());
  EXPECT_TRUE(log.Contains("already receiving"));
  // The same local port shows that the refused attempt left the first connection in place.
  EXPECT_EQ(receiver->GetClientPort(), port);
  receiver->Release();
  EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
  EXPECT_EQ(receiver->GetClientPort(), 0);
  EXPECT_EQ(receiver->GetClientIp(), "127.0.0.1");  // kept after the release
}

// Re-arming while the worker reads closes the connection first and never
// lets the worker write into the buffer being replaced (the sanitizer builds
// watch the buffer); the last offer still arrives whole.
TEST_F(DocumentReceiverTest, RearmingWhileReceivingAgainAndAgainEndsWithAWholeDocument) {
  // Each round interrupts one slow document with a second one that must arrive whole. The seeds
  // differ by round, so bytes left from an earlier round would show.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    DocumentOfferer::Document doc = Doc(RandomBytes(2 << 20, 40 + round), Serving::kPieces);
    doc.pieceBytes = 64 * 1024;
    doc.pauseMs = 5;
    const int id = OfferAndArm(doc);
    ASSERT_TRUE(receiver->OnConnectServer());
    ASSERT_TRUE(WaitUntil([&] { return offerer.Result(id).bytesSent > 0; }, 5000));
    // Bytes sent may still sit in socket buffers. Waiting for one more log line than now shows
    // that the worker itself is reading when the channel is re-armed.
    const int lines = log.Count(",receive document transfer data length:");
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Count(",receive document transfer data length:") > lines; }, 5000));
    const std::string last = RandomBytes(300 * 1024, 90 + round);
    const int next = OfferAndArm(Doc(last));  // re-arms the receiving channel
    EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
    EXPECT_TRUE(offerer.Result(id).peerClosed);
    ASSERT_TRUE(receiver->OnConnectServer());
    // One answer and one document per round: the interrupted transfer must add neither.
    ASSERT_TRUE(owner.WaitForAnswers(static_cast<size_t>(round) + 1));
    ASSERT_TRUE(record.WaitForDocuments(static_cast<size_t>(round) + 1));
    EXPECT_TRUE(offerer.WaitForEnd(next, 5000));
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_TRUE(record.documents.back().bytes == last);
  }
  std::lock_guard<std::mutex> lock(owner.mutex);
  // An interrupted transfer that had been reported after all would stand here as (false, 101).
  for (const auto& answer : owner.answers) EXPECT_EQ(answer, std::make_pair(true, 101));
}

}  // namespace
}  // namespace kelcast::document_test
