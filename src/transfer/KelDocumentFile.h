// The document service: hears the device's offers (group 11, command 105),
// announces them to the host and carries the host's answer back (group 11,
// command 5). Receiver A serves every source other than 102, receiver B
// serves 102; each keeps the last offer of its channel.
//
// Owner: the host, which passes every group-11 message to TryParse (its
// session thread) and answers an offer with SendFileTransferClientResponse
// after it was announced (OnDocumentOffer). The receivers answer 2 (verified)
// and 3 (failed) from their own threads. Answers are serialised by the
// response lock, which an accepting answer holds for its 1500 ms wait.
//
// Answers: 1 reserves the document's memory, connects the channel's receiver
// and, when the connection is open, sends the answer 1500 ms later naming the
// PC's end of it; a failed connection sends nothing. An accept of an offer
// that the receiver refused (a size above the limit, or memory it cannot
// get) is answered with state 3 instead. Any other state is sent at once and
// releases the channel.
//
// The service never writes files: the host gets a received document in
// memory (OnDocumentReceived) and copies it before the channel's next offer.
// Destruction ends both receivers and waits for their threads; it must not
// run on a receiver's thread (inside OnDocumentReceived).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "frame/KelTimer.h"
#include "kelcast/IKelDocumentFile.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "transfer/KelDocumentRecFile.h"

namespace kelcast {

class KelDocumentFile : public IKelDocumentFile {
 public:
  static constexpr int kOfferCommand = 105;
  static constexpr int kAnswerCommand = 5;
  static constexpr int kSourceDefault = 101;  // what source 0 means
  static constexpr int kSourceB = 102;        // the one source receiver B serves
  static constexpr int kStateAccept = 1;
  static constexpr int kStateVerified = 2;
  static constexpr int kStateFailed = 3;
  static constexpr int kAcceptDelayMs = 1500;

  KelDocumentFile(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~KelDocumentFile() override;
  KelDocumentFile(const KelDocumentFile&) = delete;
  KelDocumentFile& operator=(const KelDocumentFile&) = delete;

  void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) override;
  void SendFileTransferClientResponse(int state, int source) override;
  bool MarkPhotoFileIsTransfering() override;
  // Source 102 cancels receiver B's transfer; every source is then reported
  // to the host (OnCancelled). Other sources' transfers go on.
  void CancelTransferFile(int source, int a, int b, int c);

  // The sequence number of the last answer sent; 0 before the first.
  uint32_t LastResponseSequence() const { return lastResponseSequence_.load(); }

 private:
  // The last offer of one channel, as received.
  struct OfferRecord {
    std::string fileName;  // base64
    std::string md5;
    std::string reference;
    int64_t fileSize = 0;
    int32_t port = 0;
  };

  // A receiver's transfer ended (its TransferEnded): answered 2 (verified)
  // or 3 (failed).
  void OnDocumentTransferEnded(int source, bool verified);
  void OnStartRequestTimeout();

  IKelMediaStreamPlayClient* const client_;
  KelMediaPlaySession* const session_;
  std::shared_ptr<KelDocumentRecFile> receiverA_;
  std::shared_ptr<KelDocumentRecFile> receiverB_;
  // TryParse writes a record while a receiver's answer may read it.
  std::mutex offerMutex_;  // guards offerA_ and offerB_
  OfferRecord offerA_;
  OfferRecord offerB_;
  std::atomic<uint32_t> lastResponseSequence_{0};
  std::recursive_mutex responseMutex_;  // held for a whole answer
  std::unique_ptr<KelUtils::KelTimer> requestTimer_;  // never armed by this service
};

}  // namespace kelcast
