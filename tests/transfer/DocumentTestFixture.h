// A document service on a real session to the receiver emulator, with a host
// that records what the service tells it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/config/KelConfigStore.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDocFile.h"
#include "support/LogCapture.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/DocumentOfferer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/KelDocumentFile.h"

namespace kelcast {

namespace document_test {

using Answer = std::shared_ptr<SDK_DocFile::DLFileTransferMessage>;
using Serving = DocumentOfferer::Serving;

// Polls every 10 ms, for state that has no condition variable to wait on. `done` runs at least
// once, even with a timeout of 0, and must do its own locking.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The same seed gives the same bytes on every run, so a failure can be repeated, and different
// seeds tell documents apart. The result may contain zero bytes.
inline std::string RandomBytes(size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// What the host was told, guarded for the worker and session threads.
struct HostRecord {
  struct Offer {
    std::string name;
    int source;
  };
  struct Document {
    std::string name;
    std::string bytes;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Offer> offers;
  std::vector<Document> documents;
  // Filled without a notification, so a test has to poll it through CountOf.
  std::vector<int> cancelled;

  // Takes the mutex itself, so the caller must not hold it: std::mutex cannot be locked twice by
  // one thread.
  template <typename T>
  size_t CountOf(const std::vector<T>& list) {
    std::lock_guard<std::mutex> lock(mutex);
    return list.size();
  }
  // `n` is a total and not an increase, so take CountOf before the step that should add an entry.
  bool WaitForOffers(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return offers.size() >= n; });
  }
  bool WaitForDocuments(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return documents.size() >= n; });
  }
};

// An offer travels from the offerer through the emulator and the session to the service, which
// tells the mock host, and the host's default actions write it into `record`. Tests act as the
// user by answering through the service, then check the answers that arrive back at the offerer.
class DocumentServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The store is one instance for the whole process, so it is reset here and again in TearDown
    // to keep settings from leaking between tests.
    KelConfigStore::Instance().Reset();
    using testing::_;
    // These are defaults set with ON_CALL, so a derived fixture can replace them with its own.
    ON_CALL(host, OnDocumentOffer(_, _)).WillByDefault([this](std::string name, int source) {
      std::lock_guard<std::mutex> lock(record.mutex);
      record.offers.push_back({name, source});
      record.changed.notify_all();
    });
    ON_CALL(host, OnDocumentReceived(_, _, _))
        .WillByDefault([this](std::string name, long long size, const char* data) {
          std::lock_guard<std::mutex> lock(record.mutex);
          // Copied by length, because a document may contain zero bytes.
          record.documents.push_back({name, std::string(data, static_cast<size_t>(size))});
          record.changed.notify_all();
        });
    ON_CALL(host, OnCancelled(_)).WillByDefault([this](int source) {
      std::lock_guard<std::mutex> lock(record.mutex);
      record.cancelled.push_back(source);
    });
    // Listening comes first, as the port to connect to is asked of the emulator. The last wait
    // makes sure the emulator has its side of the connection before a test offers anything.
    ASSERT_TRUE(emulator.Listen());
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(5000));
    service = std::make_unique<KelDocumentFile>(&host, &session);
    session.RegisterGroupHandler(MessageGroup::kDocFile, [this](const ReceiverEmulator::Message& m) {
      // The lock keeps TearDown from destroying the service during a message, and the null test
      // drops a message that comes after that.
      std::lock_guard<std::mutex> lock(serviceMutex);
      if (service) service->TryParse(m);
    });
  }

  void TearDown() override {
    // Disconnecting happens outside serviceMutex, so that a handler already under way can still
    // take it and finish. The service goes before the offerer and the emulator it talks to, and
    // the offerer before the emulator it is built on.
    session.Disconnect();
    {
      std::lock_guard<std::mutex> lock(serviceMutex);
      service.reset();
    }
    offerer.Shutdown();
    emulator.Shutdown();
    KelConfigStore::Instance().Reset();
  }

  // Offers `document` and waits until the host heard of it; the offer's id.
  int OfferAndWait(const DocumentOfferer::Document& document) {
    // Taken before the offer goes out; taken later, it might already include the new entry and the
    // wait would time out.
    const size_t before = record.CountOf(record.offers);
    const int id = offerer.Offer(document);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(record.WaitForOffers(before + 1));
    return id;
  }

  // The PC's next answer, which must carry `state`; null when none came.
  Answer ExpectAnswer(int state, int timeoutMs = 10000) {
    // A wrong state marks the test as failed but the answer is still returned, so ASSERT_TRUE on
    // the result stops a test only when no answer came.
    Answer answer = offerer.WaitForAnswer(timeoutMs);
    EXPECT_TRUE(answer) << "no answer with state " << state;
    if (answer) {
      EXPECT_EQ(answer->state, state);
    }
    return answer;
  }

  // Accepts the offer of `source` and waits until its first bytes were read.
  void AcceptAndWaitForData(int source) {
    // The log may hold such lines from earlier transfers, so only an increase over this count
    // proves that the accepted one is being read.
    const int lines = log.Count(",receive document transfer data length:");
    service->SendFileTransferClientResponse(1, source);
    ASSERT_TRUE(ExpectAnswer(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Count(",receive document transfer data length:") > lines; }, 5000));
  }

  // A document that takes a few seconds to arrive (16 KiB every 20 ms).
  static DocumentOfferer::Document SlowDoc(size_t size, unsigned seed, int source = 101) {
    // At 50 pieces a second at most, that is 800 KiB/s: 2 MiB takes about 2.5 s, long enough to
    // cancel or interrupt.
    DocumentOfferer::Document d = Doc(RandomBytes(size, seed), Serving::kPieces, source);
    d.pieceBytes = 16 * 1024;
    d.pauseMs = 20;
    return d;
  }

  // Sets only content, serving and source; the other fields keep the offerer's defaults. Tests
  // look for the default source 101 in the log and in the answers.
  static DocumentOfferer::Document Doc(std::string content, Serving serving = Serving::kOneWrite,
                                       int source = 101) {
    DocumentOfferer::Document d;
    d.content = std::move(content);
    d.serving = serving;
    d.source = source;
    return d;
  }

  LogCapture log;
  // NiceMock keeps calls that a test sets no expectation for from printing warnings.
  testing::NiceMock<MockPlayClient> host;
  HostRecord record;
  ReceiverEmulator emulator;
  KelHostSession session;
  // Must stay below `emulator`: members are built in the order of declaration and destroyed in
  // reverse.
  DocumentOfferer offerer{emulator};
  std::mutex serviceMutex;  // the session thread reaches the service through it
  std::unique_ptr<KelDocumentFile> service;
};

}  // namespace document_test

}  // namespace kelcast
