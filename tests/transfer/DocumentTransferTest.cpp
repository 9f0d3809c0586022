// The document service and its receivers against the emulator's document
// offerer, over real TCP on 127.0.0.1.
#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/transfer/DocumentTestFixture.h"

namespace kelcast::document_test {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The largest progress any ",progress:" line reported.
long long MaxProgress(const LogCapture& log) {
  long long best = -1;
  for (const auto& entry : log.Entries()) {
    const size_t at = entry.text.find(",progress:");
    if (at != std::string::npos) best = std::max(best, std::atoll(entry.text.c_str() + at + 10));
  }
  return best;
}

TEST_F(DocumentServiceTest, SeveralMegabytesArriveVerifiedAndEqualToWhatTheDeviceSent) {
  const std::string content = RandomBytes(6 * 1024 * 1024 + 123);
  DocumentOfferer::Document doc = Doc(content);
  doc.name = "quarterly report.pdf";
  const int id = OfferAndWait(doc);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.offers.back().name, "quarterly report.pdf");
    EXPECT_EQ(record.offers.back().source, 101);
  }
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());

  const auto start = Clock::now();
  service->SendFileTransferClientResponse(1, 101);
  // The accepting answer goes out after the connection is open and 1500 ms more.
  EXPECT_GE(MillisecondsSince(start), KelDocumentFile::kAcceptDelayMs);
  ASSERT_TRUE(offerer.WaitForConnection(id, 5000));
  const DocumentOfferer::Served served = offerer.Result(id);

  Answer accepted = ExpectAnswer(1);

  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->source, 101);
  // It names the PC's end of the open data connection.
  EXPECT_EQ(accepted->clientIp, served.peerIp);
  EXPECT_EQ(accepted->clientPort, served.peerPort);
  EXPECT_EQ(accepted->fileSize, static_cast<int64_t>(content.size()));
  EXPECT_EQ(accepted->md5, DocumentOfferer::Md5Hex(content));
  EXPECT_EQ(accepted->fileName, DocumentOfferer::Base64("quarterly report.pdf"));
  EXPECT_EQ(accepted->reference, "doc-ref");
  EXPECT_NE(accepted->sequence, 0u);
  EXPECT_TRUE(log.Contains("Init document transfer successfully, client ip:" + served.peerIp +
                           ",port:" + std::to_string(served.peerPort)));

  Answer verified = ExpectAnswer(2);

  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->clientPort, served.peerPort);
  EXPECT_NE(verified->sequence, accepted->sequence);
  ASSERT_TRUE(record.WaitForDocuments(1));
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.documents[0].name, "quarterly report.pdf");
    EXPECT_TRUE(record.documents[0].bytes == content);
  }
  EXPECT_TRUE(log.Contains("Document recv Complete"));
  // Released after the verified answer: the PC lets the connection go.
  EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
  EXPECT_TRUE(offerer.Result(id).peerClosed);
  EXPECT_TRUE(WaitUntil([&] { return !service->MarkPhotoFileIsTransfering(); }, 2000));
}

struct ServingCase {
  const char* name;
  Serving serving;
  size_t size;
  size_t pieceBytes;
  int pauseMs;
  std::string extra;
  long long maxProgress;  // the largest logged progress; kOver100 for "more than 100"; -1 none
  friend void PrintTo(const ServingCase& c, std::ostream* os) { *os << c.name; }
};
constexpr long long kOver100 = 101;

class DocumentServingTest : public DocumentServiceTest,
                            public testing::WithParamInterface<ServingCase> {};

TEST_P(DocumentServingTest, OnlyTheOfferedBytesAreKeptAndVerified) {
  const ServingCase& c = GetParam();
  const std::string content = RandomBytes(c.size, 3);
  DocumentOfferer::Document doc = Doc(content, c.serving);
  doc.pieceBytes = c.pieceBytes;
  doc.pauseMs = c.pauseMs;
  doc.extra = c.extra;
  OfferAndWait(doc);
  service->SendFileTransferClientResponse(1, 101);

  ASSERT_TRUE(ExpectAnswer(1));
  ASSERT_TRUE(ExpectAnswer(2));
  ASSERT_TRUE(record.WaitForDocuments(1));
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.documents[0].bytes.size(), content.size());
    EXPECT_TRUE(record.documents[0].bytes == content);
  }
  if (c.maxProgress == kOver100) {
    EXPECT_GT(MaxProgress(log), 100);
  } else {
    EXPECT_EQ(MaxProgress(log), c.maxProgress);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servings, DocumentServingTest,
    testing::Values(
        ServingCase{"OneWrite", Serving::kOneWrite, 1 << 20, 0, 0, "", 100},
        ServingCase{"SmallPiecesWithPauses", Serving::kPieces, 200 * 1024 + 7, 16 * 1024, 5, "",
                    100},
        ServingCase{"ExtraBytesAfterTheEnd", Serving::kExtraBytes, 100 * 1024, 0, 0,
                    std::string(50 * 1024, 'x'), kOver100},
        // An empty document is complete with the first bytes that arrive.
        ServingCase{"EmptyDocumentWithBytesAfterIt", Serving::kExtraBytes, 0, 0, 0, "xyz", 100},
        // Nothing ever arrives: the device closing the connection ends it.
        ServingCase{"EmptyDocumentAndTheDeviceCloses", Serving::kCloseEarly, 0, 0, 0, "", -1}),
    [](const testing::TestParamInfo<ServingCase>& info) { return info.param.name; });

TEST_F(DocumentServiceTest, ChecksumMismatchesAnswerThreeAndHandNothingOver) {
  const std::string content = RandomBytes(300 * 1024, 5);
  std::string upper = DocumentOfferer::Md5Hex(content);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, DocumentOfferer::Md5Hex(content));
  for (const std::string& md5 : {std::string(32, '0'), upper, std::string()}) {
    SCOPED_TRACE(md5);
    DocumentOfferer::Document doc = Doc(content);
    doc.md5 = md5.empty() ? DocumentOfferer::Md5Hex(content) + " " : md5;
    OfferAndWait(doc);
    service->SendFileTransferClientResponse(1, 101);
    ASSERT_TRUE(ExpectAnswer(1));
    ASSERT_TRUE(ExpectAnswer(3));
    EXPECT_TRUE(WaitUntil([&] { return !service->MarkPhotoFileIsTransfering(); }, 2000));
  }
  EXPECT_EQ(log.Count("Md5 is fail,receice md5 is:" + upper + ",calculation md5 is:" +
                      DocumentOfferer::Md5Hex(content)),
            1);
  EXPECT_EQ(record.CountOf(record.documents), 0u);
}

TEST_F(DocumentServiceTest, RefusalsAreSentAtOnceAndReleaseTheChannel) {
  struct Refusal {
    int source;      // as offered
    int answeredAs;  // as the host answers
    bool logged;     // "Source:" <source> ",state:" 0
  };
  for (const Refusal r : {Refusal{101, 101, true}, Refusal{101, 0, true}, Refusal{102, 102, false}}) {
    SCOPED_TRACE(r.answeredAs);
    const int before = log.Count("Source:101,state:0");
    OfferAndWait(Doc("unwanted", Serving::kOneWrite, r.source));
    const auto start = Clock::now();
    service->SendFileTransferClientResponse(0, r.answeredAs);
    EXPECT_LT(MillisecondsSince(start), KelDocumentFile::kAcceptDelayMs);
    Answer refused = ExpectAnswer(0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->source, r.source);  // source 0 is sent as 101
    EXPECT_EQ(refused->fileName, DocumentOfferer::Base64("report.pdf"));
    EXPECT_EQ(refused->sequence, service->LastResponseSequence());
    EXPECT_EQ(log.Count("Source:101,state:0"), before + (r.logged ? 1 : 0));
  }
  EXPECT_EQ(log.Count("Source:102,state:0"), 0);
}

TEST_F(DocumentServiceTest, ARefusalDuringATransferClosesTheConnectionUnderTheWorker) {
  // Slow enough that the refusal lands while the worker is reading.
  DocumentOfferer::Document doc = SlowDoc(4 << 20, 1);
  const int id = OfferAndWait(doc);
  AcceptAndWaitForData(101);
  EXPECT_TRUE(service->MarkPhotoFileIsTransfering());

  service->SendFileTransferClientResponse(0, 101);
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());
  EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
  EXPECT_TRUE(offerer.Result(id).peerClosed);
  EXPECT_LT(offerer.Result(id).bytesSent, doc.content.size());
  ASSERT_TRUE(ExpectAnswer(0));
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("DocumentRecFile thread end"); }, 2000));
  EXPECT_EQ(log.Count("Source:101,closesocket"), 1);
  EXPECT_EQ(record.CountOf(record.documents), 0u);
  EXPECT_FALSE(offerer.WaitForAnswer(300));
}

TEST_F(DocumentServiceTest, AfterARefusalTheChannelWaitsForTheNextOffer) {
  DocumentOfferer::Document doc = SlowDoc(2 << 20, 51);
  const int id = OfferAndWait(doc);
  AcceptAndWaitForData(101);
  service->SendFileTransferClientResponse(0, 101);
  ASSERT_TRUE(offerer.WaitForAnswer(5000));
  ASSERT_TRUE(offerer.WaitForEnd(id, 5000));

  // The released channel has forgotten the device's port: no connection, no answer.
  service->SendFileTransferClientResponse(1, 101);
  EXPECT_TRUE(log.Contains("Source:101,no offered port, not connecting"));
  EXPECT_FALSE(offerer.WaitForAnswer(300));
  EXPECT_EQ(offerer.Result(id).connections, 1);

  // The device's next offer is received whole.
  const std::string again = RandomBytes(256 * 1024, 52);
  OfferAndWait(Doc(again));
  service->SendFileTransferClientResponse(1, 101);
  ASSERT_TRUE(ExpectAnswer(1));
  ASSERT_TRUE(ExpectAnswer(2));
  ASSERT_TRUE(record.WaitForDocuments(1));
  std::lock_guard<std::mutex> lock(record.mutex);
  EXPECT_TRUE(record.documents[0].bytes == again);
}

TEST_F(DocumentServiceTest, MarkPhotoFollowsReceiverAOnly) {
  DocumentOfferer::Document doc = Doc(RandomBytes(1 << 20), Serving::kPieces);
  doc.pieceBytes = 64 * 1024;
  doc.pauseMs = 150;  // about 2.4 s in all: still running after the accepting answer
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());
  OfferAndWait(doc);
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());  // armed, not connected
  service->SendFileTransferClientResponse(1, 101);
  EXPECT_TRUE(service->MarkPhotoFileIsTransfering());
  ASSERT_TRUE(record.WaitForDocuments(1));
  EXPECT_TRUE(WaitUntil([&] { return !service->MarkPhotoFileIsTransfering(); }, 2000));

  // A transfer on receiver B leaves it false.
  DocumentOfferer::Document photo = Doc(RandomBytes(1 << 20, 9), Serving::kPieces, 102);
  photo.pieceBytes = 64 * 1024;
  photo.pauseMs = 150;
  OfferAndWait(photo);
  service->SendFileTransferClientResponse(1, 102);
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());
  ASSERT_TRUE(record.WaitForDocuments(2));
  std::lock_guard<std::mutex> lock(record.mutex);
  EXPECT_TRUE(record.documents[1].bytes == photo.content);
}

TEST_F(DocumentServiceTest, ARefusedConnectionFailsAtOnceAndSendsNothing) {
  OfferAndWait(Doc("never read", Serving::kRefuseConnect));
  const auto start = Clock::now();
  service->SendFileTransferClientResponse(1, 101);
  // Well short of the 6 s a device that never answers gets.
  EXPECT_LT(MillisecondsSince(start), 3000);
  EXPECT_TRUE(log.Contains(",connect failed, error code is 10061"));
  EXPECT_FALSE(log.Contains("Init document transfer successfully"));
  EXPECT_FALSE(offerer.WaitForAnswer(500));
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());
}

TEST_F(DocumentServiceTest, ADeviceThatNeverAnswersTimesOutAfterSixSeconds) {
  const int id = OfferAndWait(Doc("never read", Serving::kNeverAccept));
  const auto start = Clock::now();
  service->SendFileTransferClientResponse(1, 101);
  EXPECT_GE(MillisecondsSince(start), KelDocumentRecFile::kConnectTimeoutMs - 100);
  EXPECT_TRUE(log.Contains("Source:101,select timeout"));
  EXPECT_FALSE(offerer.WaitForAnswer(300));
  EXPECT_FALSE(offerer.Result(id).connected);
}

struct OversizedCase {
  const char* name;
  int64_t offered;
  const char* limit;  // "DocumentMaxBytes", or null for the default
  friend void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }
};

class DocumentOversizedTest : public DocumentServiceTest,
                              public testing::WithParamInterface<OversizedCase> {};

TEST_P(DocumentOversizedTest, IsRefusedAtArmingAndAcceptingAnswersAFailure) {
  const OversizedCase& c = GetParam();
  if (c.limit) KelConfigStore::Instance().Set(KelConfigKeys::kDocumentMaxBytes, c.limit);
  DocumentOfferer::Document doc = Doc(RandomBytes(2000));
  doc.fileSize = c.offered;
  const int id = OfferAndWait(doc);
  EXPECT_TRUE(log.Contains("the offer is refused"));

  const auto start = Clock::now();
  service->SendFileTransferClientResponse(1, 101);
  EXPECT_LT(MillisecondsSince(start), KelDocumentFile::kAcceptDelayMs);
  Answer answer = ExpectAnswer(3);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->fileSize, c.offered);
  EXPECT_FALSE(offerer.Result(id).connected);
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DocumentOversizedTest,
    testing::Values(OversizedCase{"AboveAConfiguredLimit", 2000, "1999"},
                    OversizedCase{"Negative", -5, nullptr},
                    OversizedCase{"FarAboveTheDefaultLimit", int64_t{1} << 50, nullptr},
                    OversizedCase{"JustAboveTheDefaultLimit",
                                  KelConfigKeys::kDocumentMaxBytesDefault + 1, nullptr}),
    [](const testing::TestParamInfo<OversizedCase>& info) { return info.param.name; });

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_HUGE_ALLOCATIONS_ABORT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEL_HUGE_ALLOCATIONS_ABORT 1
#endif
#endif

TEST_F(DocumentServiceTest, AnAllocationThatFailsIsRefusedLikeAnOversizedOffer) {
#ifdef KEL_HUGE_ALLOCATIONS_ABORT
  GTEST_SKIP() << "the sanitizers' allocators end the process on a 4 EiB request";
#endif
  KelConfigStore::Instance().Set(KelConfigKeys::kDocumentMaxBytes, "9223372036854775807");
  DocumentOfferer::Document doc = Doc("tiny");
  doc.fileSize = int64_t{1} << 62;
  OfferAndWait(doc);
  // An offer costs no memory until it is accepted.
  EXPECT_FALSE(log.Contains("no memory for a document of"));
  service->SendFileTransferClientResponse(1, 101);
  EXPECT_TRUE(log.Contains("no memory for a document of"));
  ASSERT_TRUE(ExpectAnswer(3));
}

TEST_F(DocumentServiceTest, ADeviceClosingEarlyFailsTheTransfer) {
  DocumentOfferer::Document doc = Doc(RandomBytes(100000), Serving::kCloseEarly);
  doc.closeAfter = 40000;
  OfferAndWait(doc);
  service->SendFileTransferClientResponse(1, 101);
  ASSERT_TRUE(ExpectAnswer(1));
  ASSERT_TRUE(ExpectAnswer(3));
  EXPECT_TRUE(log.Contains("connection ended by the device after 40000 of 100000 bytes"));
  EXPECT_TRUE(WaitUntil([&] { return !service->MarkPhotoFileIsTransfering(); }, 2000));
  EXPECT_EQ(record.CountOf(record.documents), 0u);
}

TEST_F(DocumentServiceTest, ANewOfferWhileReceivingClosesTheOldConnectionFirst) {
  DocumentOfferer::Document slow = SlowDoc(4 << 20, 11);
  const int first = OfferAndWait(slow);
  AcceptAndWaitForData(101);

  const std::string second = RandomBytes(512 * 1024, 12);
  DocumentOfferer::Document next = Doc(second);
  next.name = "second.txt";
  const int id = OfferAndWait(next);
  EXPECT_TRUE(offerer.WaitForEnd(first, 5000));
  EXPECT_TRUE(offerer.Result(first).peerClosed);
  EXPECT_FALSE(service->MarkPhotoFileIsTransfering());

  service->SendFileTransferClientResponse(1, 101);
  ASSERT_TRUE(offerer.WaitForConnection(id, 1000));
  Answer accepted = ExpectAnswer(1);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->fileName, DocumentOfferer::Base64("second.txt"));
  ASSERT_TRUE(ExpectAnswer(2));
  ASSERT_TRUE(record.WaitForDocuments(1));
  std::lock_guard<std::mutex> lock(record.mutex);
  ASSERT_EQ(record.documents.size(), 1u);
  EXPECT_EQ(record.documents[0].name, "second.txt");
  EXPECT_TRUE(record.documents[0].bytes == second);
}

TEST_F(DocumentServiceTest, CancelTouchesOnlyReceiverBAndAlwaysTellsTheHost) {
  DocumentOfferer::Document doc = SlowDoc(4 << 20, 13, 102);
  const int id = OfferAndWait(doc);
  AcceptAndWaitForData(102);

  service->CancelTransferFile(101, 0, 0, 0);
  EXPECT_FALSE(log.Contains(",CancelTransferFile"));
  EXPECT_FALSE(offerer.Result(id).ended);

  service->CancelTransferFile(102, 1, 2, 3);
  EXPECT_EQ(log.Count("Source:102,CancelTransferFile"), 1);
  EXPECT_EQ(log.Count("Source:102,closesocket"), 1);
  EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
  EXPECT_TRUE(offerer.Result(id).peerClosed);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.cancelled, (std::vector<int>{101, 102}));
  }
  EXPECT_EQ(record.CountOf(record.documents), 0u);
}

TEST_F(DocumentServiceTest, OnlyCommand105CarryingAnOfferIsAnOffer) {
  auto wrongCommand = std::make_shared<SDK_DocFile::DLFileTransferMessage>();
  wrongCommand->group = MessageGroup::kDocFile;
  wrongCommand->command = 5;
  wrongCommand->fileName = "QUJD";
  auto wrongClass = std::make_shared<SDK_Message::MessageHeader>();
  wrongClass->group = MessageGroup::kDocFile;
  wrongClass->command = 105;
  auto otherGroup = std::make_shared<SDK_DocFile::DLFileTransferMessage>(*wrongCommand);
  otherGroup->group = MessageGroup::kAVStream;  // the group is not looked at
  otherGroup->command = 105;
  otherGroup->source = 102;
  EXPECT_CALL(host, OnDocumentOffer("ABC", 102)).Times(1);
  service->TryParse(wrongCommand);
  service->TryParse(wrongClass);
  service->TryParse(nullptr);
  service->TryParse(otherGroup);
  EXPECT_EQ(log.Count("Receice file type:"), 1);
}

TEST_F(DocumentServiceTest, AnOfferOfAnotherSourceUsesReceiverAAndKeepsItsSource) {
  DocumentOfferer::Document doc = Doc(RandomBytes(64 * 1024, 17), Serving::kOneWrite, 103);
  doc.fileNameBase64 = "QUJD REVG";  // decoded up to the space
  OfferAndWait(doc);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.offers.back().name, "ABC");
    EXPECT_EQ(record.offers.back().source, 103);
  }
  EXPECT_TRUE(log.Contains("Receice file type:103"));
  service->SendFileTransferClientResponse(1, 103);
  Answer accepted = offerer.WaitForAnswer(5000);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->source, 103);
  Answer verified = ExpectAnswer(2);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->source, 103);
  // Released as channel A, with that channel's line (written after the answer went out).
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("Source:103,state:2"); }, 2000));
}

TEST_F(DocumentServiceTest, BothChannelsReceiveAtTheSameTime) {
  DocumentOfferer::Document a = Doc(RandomBytes(2 << 20, 21), Serving::kPieces, 101);
  DocumentOfferer::Document b = Doc(RandomBytes(3 << 20, 22), Serving::kPieces, 102);
  a.pieceBytes = b.pieceBytes = 256 * 1024;
  a.pauseMs = b.pauseMs = 5;
  a.name = "a.bin";
  b.name = "b.bin";
  OfferAndWait(a);
  OfferAndWait(b);
  std::thread other([&] { service->SendFileTransferClientResponse(1, 102); });
  service->SendFileTransferClientResponse(1, 101);
  other.join();
  ASSERT_TRUE(record.WaitForDocuments(2));
  std::lock_guard<std::mutex> lock(record.mutex);
  for (const auto& d : record.documents) {
    EXPECT_TRUE(d.bytes == (d.name == "a.bin" ? a.content : b.content)) << d.name;
  }
}

TEST_F(DocumentServiceTest, DestroyingTheServiceDuringATransferEndsItsThreads) {
  DocumentOfferer::Document doc = SlowDoc(4 << 20, 23);
  const int id = OfferAndWait(doc);
  AcceptAndWaitForData(101);
  {
    std::lock_guard<std::mutex> lock(serviceMutex);
    service.reset();
  }
  EXPECT_TRUE(log.Contains("DocumentRecFile thread end"));
  EXPECT_TRUE(offerer.WaitForEnd(id, 5000));
  EXPECT_TRUE(offerer.Result(id).peerClosed);
}

}  // namespace
}  // namespace kelcast::document_test
